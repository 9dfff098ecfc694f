# Static analysis as part of the build: clang-tidy (the checks in .clang-tidy) and cppcheck run
# on each of our own sources as it compiles, so a rebuild analyzes only what changed, and a
# finding fails the build like a compiler error. Only the targets handed to vantrelle_analyze()
# are analyzed, so GoogleTest, built from its sources for Windows, is left alone.

option(VANTRELLE_ANALYZE "Analyze our own code with clang-tidy and cppcheck as it compiles" OFF)

if(VANTRELLE_ANALYZE)
  find_program(VANTRELLE_CLANG_TIDY clang-tidy REQUIRED)
  find_program(VANTRELLE_CPPCHECK cppcheck REQUIRED)

  set(vantrelle_clang_tidy ${VANTRELLE_CLANG_TIDY} --quiet --use-color=false)
  if(CMAKE_CROSSCOMPILING)
    # clang takes MinGW's compile commands for its own target only when told the target, and
    # does not find MinGW's C++ headers: name the folders of this build's compiler (each
    # thread model has its own).
    list(APPEND vantrelle_clang_tidy --extra-arg-before=--target=${VANTRELLE_MINGW})
    foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(folder MATCHES "/include/c\\+\\+")
        list(APPEND vantrelle_clang_tidy --extra-arg=-isystem${folder})
      endif()
    endforeach()
  endif()

  # Suppressed everywhere, and why:
  #   missingIncludeSystem  cppcheck is not given the system headers; it reads our own only.
  #   useStlAlgorithm       fires on every loop over a container, early exits and side effects
  #                         included; clang-tidy's narrower readability-use-anyofallof stays on.
  #   readdirCalled,        the program and its tests are single-threaded, and the suggested
  #   getpwnamCalled        readdir_r is deprecated by POSIX and glibc.
  # Suppressed in one file:
  #   knownConditionTrueFalse in tests/e2e/e2e_launch.cpp: cppcheck misses that waitForExit
  #                         fills the message-box text through its pointer argument (inside a
  #                         lambda), and calls the later test of that text always false.
  if(WIN32)
    set(platform_library --library=windows --platform=win64)
  else()
    set(platform_library --library=posix)
  endif()
  set(vantrelle_cppcheck ${VANTRELLE_CPPCHECK} --std=c++20 --quiet --error-exitcode=1
      --enable=warning,style,performance,portability --library=googletest ${platform_library}
      --suppress=missingIncludeSystem --suppress=useStlAlgorithm
      --suppress=readdirCalled --suppress=getpwnamCalled
      --suppress=knownConditionTrueFalse:${PROJECT_SOURCE_DIR}/tests/e2e/e2e_launch.cpp
      "--template={file}:{line}: {severity}: {message} [{id}]")
endif()

# Analyzes the sources of the given targets as they compile (nothing without VANTRELLE_ANALYZE).
function(vantrelle_analyze)
  if(VANTRELLE_ANALYZE)
    set_target_properties(${ARGN} PROPERTIES CXX_CLANG_TIDY "${vantrelle_clang_tidy}"
                                             CXX_CPPCHECK "${vantrelle_cppcheck}")
  endif()
endfunction()

# Analyzes every C++ target defined in the folder and its subfolders of our source tree, but
# the program's test builds, whose sources are the program's own.
function(vantrelle_analyze_folder folder)
  get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test_build ${target} VANTRELLE_TEST_BUILD)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
       AND NOT test_build)
      vantrelle_analyze(${target})
    endif()
  endforeach()
  get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subfolder} NORMALIZE ours)
    if(ours)
      vantrelle_analyze_folder(${subfolder})
    endif()
  endforeach()
endfunction()
