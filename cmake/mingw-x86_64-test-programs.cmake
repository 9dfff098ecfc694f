# 64-bit Windows with the POSIX thread model, for the test programs only: GoogleTest needs
# std::mutex, which the win32 thread model of this MinGW lacks. The programs that ship are
# built with the win32 model (mingw-common.cmake), whose run-time imports nothing Windows XP
# lacks.
set(VANTRELLE_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
