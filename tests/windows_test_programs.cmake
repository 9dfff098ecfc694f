# The Windows builds' tests under Wine. The programs under test (the launcher and its test
# variants) come from this build, with the win32 thread model of the shipped program. The test
# programs that need GoogleTest cannot: this MinGW builds GoogleTest only with the POSIX thread
# model, and CMake takes one compiler per project. So this project is configured a second time,
# as a 64-bit build with that model and VANTRELLE_WINDOWS_TEST_PROGRAMS (an ExternalProject),
# and its programs run against this build's: the 64-bit driver starts a 32-bit launcher as
# well as a 64-bit one, and the 64-bit stand-in target starts quicker than an emulated 32-bit
# one would. The test programs do not depend on the launcher build, so both Windows builds
# share one tree of them (the presets name it), and GoogleTest is built once. They are
# analyzed whichever build makes them, so that the shared tree has one configuration.
include(ExternalProject)

set(VANTRELLE_TEST_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/test-programs CACHE PATH
    "Build tree of the Windows test programs, which the Windows builds may share")
set(test_programs_dir ${VANTRELLE_TEST_PROGRAMS_DIR})
set(test_programs e2e_tests stub_target unit_tests)
set(test_program_files)
foreach(program IN LISTS test_programs)
  list(APPEND test_program_files ${test_programs_dir}/${program}.exe)
endforeach()

# The shared tree is configured on every build, as part of the build step: a build tree of
# this project made it when the other's stamp says it is done, or it may have been deleted.
ExternalProject_Add(windows_test_programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${test_programs_dir}
  CONFIGURE_COMMAND ""
  BUILD_COMMAND
    ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64-test-programs.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DVANTRELLE_WINDOWS_TEST_PROGRAMS=ON
      -DVANTRELLE_ANALYZE=ON
  COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${test_programs}
  BUILD_ALWAYS ON  # its own build knows when a test source changed
  BUILD_BYPRODUCTS ${test_program_files}
  INSTALL_COMMAND "")

set(wine_run ${PROJECT_SOURCE_DIR}/tests/wine/wine-run)
set(e2e_dir ${PROJECT_SOURCE_DIR}/tests/e2e)
set(driver ${test_programs_dir}/e2e_tests.exe)
set(stub ${test_programs_dir}/stub_target.exe)
# The driver finds the launcher's test variants beside it, by name (Vantrelle_<variant>.exe).
set(launchers $<TARGET_FILE:Vantrelle> $<TARGET_FILE:Vantrelle_capacity2>
              $<TARGET_FILE:Vantrelle_noinfobyhandle>)
add_custom_target(windows_tests_ready ALL DEPENDS windows_test_programs Vantrelle
                  Vantrelle_capacity2 Vantrelle_nocodepage Vantrelle_nolistbox Vantrelle_noform
                  Vantrelle_noapplication Vantrelle_noinfobyhandle)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The unit tests of the portable code run once, with the 64-bit build; one Wine start for
  # the whole program instead of one per test.
  add_test(NAME unit_tests COMMAND ${wine_run} ${test_programs_dir}/unit_tests.exe)
  # Local time half an hour off any whole hour from universal time, so that a seed taken from
  # the local clock fails the backend's test of it.
  set_tests_properties(unit_tests PROPERTIES LABELS unit ENVIRONMENT "TZ=<+0530>-5:30")
endif()

set(e2e_environment
  "VANTRELLE_E2E_LAUNCHER=$<TARGET_FILE:Vantrelle>;VANTRELLE_E2E_STUB=${stub};VANTRELLE_E2E_WORK=${CMAKE_CURRENT_BINARY_DIR}/e2e-work")
add_test(NAME e2e_tests COMMAND ${wine_run} ${driver})
set_tests_properties(e2e_tests PROPERTIES ENVIRONMENT "${e2e_environment}")

# The full-disk case on a small file system of its own; skipped (77) when this run may not
# mount one.
add_test(NAME e2e_full_disk COMMAND bash ${e2e_dir}/run_full_disk.sh ${wine_run} ${driver})
set_tests_properties(e2e_full_disk PROPERTIES ENVIRONMENT "${e2e_environment}"
                     SKIP_RETURN_CODE 77)

# The read-only cases as a user Wine does not let overwrite read-only files; skipped (77) when
# this run cannot create and switch users.
add_test(NAME e2e_unprivileged
  COMMAND bash ${e2e_dir}/run_unprivileged.sh ${driver} ${stub} ${launchers})
set_tests_properties(e2e_unprivileged PROPERTIES SKIP_RETURN_CODE 77)

# The launcher started straight from a Linux shell, the way a user of Wine would.
add_test(NAME e2e_shell
  COMMAND sh ${e2e_dir}/run_from_shell.sh ${wine_run} $<TARGET_FILE:Vantrelle> ${stub}
          ${CMAKE_CURRENT_BINARY_DIR}/e2e-shell)

set(e2e_labels e2e)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The 32-bit launcher runs through the emulated 32-bit Wine loader; scripts/test leaves these
  # out (and says so) on a machine where that emulation cannot be set up.
  list(APPEND e2e_labels wine32)
endif()
set_tests_properties(e2e_tests e2e_unprivileged e2e_shell e2e_full_disk PROPERTIES TIMEOUT 900
                     LABELS "${e2e_labels}")
