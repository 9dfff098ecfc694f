# vantrelle_add_program(<name> [VARIANT <suffix>] [FAULTS <initializer>]
#                       [RESOURCE_SCRIPT <file.rc>])
#
# Makes the launcher program <name>, or with VARIANT the test build <name>_<suffix>: the
# backend's process entry and the launcher's entry linked over the backend and the portable
# core. A test variant differs only in what it gives:
#   FAULTS           the test faults its entry hands the backend, as the inside of a designated
#                    initializer of the backend's test faults struct (for example
#                    ".listBoxCapacity = 2"); the program itself has none;
#   RESOURCE_SCRIPT  Windows only: another resource script in place of
#                    resources/vantrelle.rc (it finds the files of resources/ by name).
# On Windows the program is a stripped GUI program carrying its resources; on POSIX the
# stored layout is compiled into the backend.
function(vantrelle_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VARIANT;FAULTS;RESOURCE_SCRIPT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vantrelle_add_program: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(target ${name})
  if(arg_VARIANT)
    set(target ${name}_${arg_VARIANT})
  elseif(arg_FAULTS OR arg_RESOURCE_SCRIPT)
    message(FATAL_ERROR "vantrelle_add_program: only a VARIANT has faults or resources of its own")
  endif()

  add_executable(${target}
    ${PROJECT_SOURCE_DIR}/platform/${VANTRELLE_BACKEND}/entry_${VANTRELLE_BACKEND}.cpp)
  if(arg_FAULTS)
    target_compile_definitions(${target} PRIVATE "VANTRELLE_TEST_FAULTS=${arg_FAULTS}")
  endif()
  target_link_libraries(${target} PRIVATE vantrelle_main vantrelle_os_backend vantrelle_core
                                          vantrelle_warnings)
  if(arg_VARIANT)
    # A test build compiles the program's own entry again with a switch set: the program
    # itself is the one analyzed.
    vantrelle_skip_analysis(${target})
  endif()

  if(WIN32)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    # The wide entry (wWinMain): the program reads its command line itself, as wide text.
    target_link_options(${target} PRIVATE -s -municode)
    if(arg_RESOURCE_SCRIPT)
      vantrelle_add_resources(${target}_resources ${arg_RESOURCE_SCRIPT})
      target_link_libraries(${target} PRIVATE ${target}_resources)
    else()
      target_link_libraries(${target} PRIVATE vantrelle_resources)
    endif()
  else()
    if(arg_RESOURCE_SCRIPT)
      message(FATAL_ERROR "vantrelle_add_program: RESOURCE_SCRIPT is for Windows builds")
    endif()
    # Linked statically: the dynamic loader's work on the C++ run-time is most of what a run
    # costs above starting the target (docs/benchmarks.md). The sanitizers' run-time needs
    # the dynamic one.
    if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      target_link_options(${target} PRIVATE -static)
    endif()
  endif()
endfunction()

# vantrelle_add_test_variants(<name> <variant>...): the test builds of the program <name>, one
# string each, "<suffix> <systems> <what differs>" (the root CMakeLists.txt lists them):
#   <systems>       all, or windows or posix for a variant of one system only;
#   <what differs>  the test faults (vantrelle_add_program's FAULTS), or "resources <file.rc>".
# Sets VANTRELLE_TEST_VARIANT_TARGETS to the targets made on this system, for the tests that
# run them to depend on.
function(vantrelle_add_test_variants name)
  if(WIN32)
    set(system windows)
  else()
    set(system posix)
  endif()
  set(targets)
  foreach(variant IN LISTS ARGN)
    if(NOT variant MATCHES "^([a-z0-9]+) +(all|windows|posix) +(.+)$")
      message(FATAL_ERROR "vantrelle_add_test_variants: \"${variant}\" is not "
                          "\"<suffix> all|windows|posix <faults or resources>\"")
    endif()
    set(suffix ${CMAKE_MATCH_1})
    set(systems ${CMAKE_MATCH_2})
    set(differs ${CMAKE_MATCH_3})
    if(NOT (systems STREQUAL "all" OR systems STREQUAL system))
      continue()
    endif()
    if(differs MATCHES "^resources +(.+)$")
      vantrelle_add_program(${name} VARIANT ${suffix} RESOURCE_SCRIPT "${CMAKE_MATCH_1}")
    elseif(differs MATCHES "^\\.")
      vantrelle_add_program(${name} VARIANT ${suffix} FAULTS "${differs}")
    else()
      message(FATAL_ERROR "vantrelle_add_test_variants: ${suffix} differs in \"${differs}\", "
                          "neither faults (\".field = value, ...\") nor \"resources <file.rc>\"")
    endif()
    list(APPEND targets ${name}_${suffix})
  endforeach()
  set(VANTRELLE_TEST_VARIANT_TARGETS ${targets} PARENT_SCOPE)
endfunction()

# vantrelle_add_resources(<target> <file.rc>): an object library with the compiled resource
# script. A library of its own, so that the compiler warnings of our C++ targets are not
# handed to windres; files are found by name beside the script and in resources/.
function(vantrelle_add_resources target script)
  set(resource_dir ${PROJECT_SOURCE_DIR}/resources)
  get_filename_component(script_dir ${script} DIRECTORY)
  # windres reads these files itself; the build has to know, so that an edit rebuilds.
  file(GLOB resource_files CONFIGURE_DEPENDS
       ${resource_dir}/*.layout ${resource_dir}/*.ico ${resource_dir}/*.manifest
       ${script_dir}/*.layout ${script_dir}/*.ico ${script_dir}/*.manifest)
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${resource_files}")
  add_library(${target} OBJECT ${script})
  target_include_directories(${target} PRIVATE ${script_dir} ${resource_dir})
endfunction()
