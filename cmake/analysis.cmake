# Static analysis as part of the build: the analysis preset names clang-tidy (the checks in
# .clang-tidy) and cppcheck in CMake's own CMAKE_CXX_CLANG_TIDY and CMAKE_CXX_CPPCHECK, so each
# source runs through both as it compiles, a rebuild analyzes only what changed, and a finding
# fails the build like a compiler error. Each source is analyzed by one build only: the native
# build all it compiles (the portable code, the POSIX backend, the native tests), the win64
# build only the Windows code, the sanitize build only the fuzzers (vantrelle_analyze_only, at
# the end of the top CMakeLists.txt). Within a build, every target is analyzed unless it says
# otherwise (vantrelle_skip_analysis): GoogleTest, and the test builds of the program, whose
# sources are the program's own. This file adds the arguments that depend on the build.

if(CMAKE_CXX_CLANG_TIDY AND CMAKE_CROSSCOMPILING)
  # clang takes MinGW's compile commands for its own target only when told the target, and
  # does not find MinGW's C++ headers: name the folders of this build's compiler.
  set(extra_arguments --extra-arg-before=--target=${VANTRELLE_MINGW})
  foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(folder MATCHES "/include/c\\+\\+")
      list(APPEND extra_arguments --extra-arg=-isystem${folder})
    endif()
  endforeach()
  set(CMAKE_CXX_CLANG_TIDY ${CMAKE_CXX_CLANG_TIDY} ${extra_arguments})
endif()

if(CMAKE_CXX_CLANG_TIDY)
  # clang-tidy takes its settings from the nearest .clang-tidy above the source it reads. The
  # sources CMake writes (the tests' unity sources, the embedded layout) are in the build tree,
  # so it gets copies of the settings at the same places as in the source tree: a unity source
  # of the tests is analyzed as the tests are.
  foreach(settings .clang-tidy tests/.clang-tidy)
    configure_file(${PROJECT_SOURCE_DIR}/${settings} ${PROJECT_BINARY_DIR}/${settings} COPYONLY)
  endforeach()
endif()

if(CMAKE_CXX_CPPCHECK)
  # Suppressed everywhere, and why:
  #   missingIncludeSystem  cppcheck is not given the system headers; it reads our own only.
  #   useStlAlgorithm       fires on every loop over a container, early exits and side effects
  #                         included; clang-tidy's narrower readability-use-anyofallof stays on.
  #   readdirCalled,        the program and its tests are single-threaded, and the suggested
  #   getpwnamCalled        readdir_r is deprecated by POSIX and glibc.
  # Suppressed in one file:
  #   knownConditionTrueFalse in tests/win32_program/e2e_launch.cpp: cppcheck misses that waitForExit
  #                         fills the message-box text through its pointer argument (inside a
  #                         lambda), and calls the later test of that text always false.
  if(WIN32)
    set(platform_library --library=windows --platform=win64)
  else()
    set(platform_library --library=posix)
  endif()
  set(CMAKE_CXX_CPPCHECK ${CMAKE_CXX_CPPCHECK} --library=googletest ${platform_library}
      --suppress=missingIncludeSystem --suppress=useStlAlgorithm
      --suppress=readdirCalled --suppress=getpwnamCalled
      --suppress=knownConditionTrueFalse:${PROJECT_SOURCE_DIR}/tests/win32_program/e2e_launch.cpp
      "--template={file}:{line}: {severity}: {message} [{id}]")
endif()

# Leaves the given targets out of the analysis; the caller says why.
function(vantrelle_skip_analysis)
  set_target_properties(${ARGN} PROPERTIES CXX_CLANG_TIDY "" CXX_CPPCHECK "")
endfunction()

# vantrelle_analyze_only(<folder>...)
#
# Leaves out of the analysis every target of the build but those whose sources are in the given
# folders of the source tree (or beneath them): the rest is another build's to analyze. Called
# once every target is defined. A target with sources both inside and outside the folders
# cannot be analyzed in part, and is an error.
function(vantrelle_analyze_only)
  set(folders "")
  foreach(folder IN LISTS ARGN)
    list(APPEND folders ${PROJECT_SOURCE_DIR}/${folder})
  endforeach()
  set(directories ${PROJECT_SOURCE_DIR})
  set(targets "")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(defined DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${defined})
    list(APPEND directories ${below})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()  # compiles nothing of its own
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(base ${target} SOURCE_DIR)
    set(inside "")
    set(outside "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
        continue()  # not C++
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE file)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${file} NORMALIZE generated)
      if(generated)
        continue()  # written by the build: the sources it is made of decide
      endif()
      set(listed FALSE)
      foreach(folder IN LISTS folders)
        cmake_path(IS_PREFIX folder ${file} NORMALIZE match)
        if(match)
          set(listed TRUE)
        endif()
      endforeach()
      if(listed)
        list(APPEND inside ${file})
      else()
        list(APPEND outside ${file})
      endif()
    endforeach()
    if(inside AND outside)
      message(FATAL_ERROR "${target} has sources both to analyze in this build (${inside}) "
                          "and not (${outside}): analyzed in part it cannot be")
    elseif(NOT inside)
      vantrelle_skip_analysis(${target})
    endif()
  endforeach()
endfunction()
