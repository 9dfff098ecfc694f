# Shared by the MinGW toolchain files: a static GUI program with no MinGW DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
# Every Windows program of the build, the test programs included, comes from the win32
# thread-model compilers: the program starts no thread, and the POSIX model's threads library
# (linked in statically with the C++ run-time) imports GetTickCount64, which Windows XP lacks.
# The one class of GoogleTest that needs std::mutex, which the win32 model lacks, comes from
# the port customization in tests/gtest_custom (a Win32 event).
set(CMAKE_C_COMPILER ${VANTRELLE_MINGW}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VANTRELLE_MINGW}-g++-win32)
set(CMAKE_RC_COMPILER ${VANTRELLE_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTRELLE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No timestamp in the PE header, so that two builds of the same sources are identical.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# Source paths (kept by __FILE__ and the like) are written relative to the source tree, so the
# result does not depend on where the tree was checked out.
get_filename_component(vantrelle_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${vantrelle_source_dir}/=")
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${vantrelle_source_dir}/=")
# Windows programs of the build run under Wine with the run's prefix; wine64 starts 32-bit
# programs as well.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run)
