# Shared by the MinGW toolchain files: a static GUI program with no MinGW DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VANTRELLE_MINGW}-gcc)
set(CMAKE_CXX_COMPILER ${VANTRELLE_MINGW}-g++)
set(CMAKE_RC_COMPILER ${VANTRELLE_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTRELLE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No timestamp in the PE header, so that two builds of the same sources are identical.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
