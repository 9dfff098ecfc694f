# 32-bit Windows: the build users get.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANTRELLE_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
