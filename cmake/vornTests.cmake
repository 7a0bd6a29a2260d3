# vorn_add_tests(<folder>
#                LINK <libraries...>
#                [MAIN <source>]             a main() of its own instead of GTest's
#                [LABELS <labels...>]        the folder's name is always one
#                [TIMEOUT <seconds>]         per test; ctest's default otherwise
#                [ENVIRONMENT <VAR=value...>]
#                [PROGRAMS <MACRO=target...>]) path of a program the tests
#                                            start, as a compile-time string MACRO
#
# Every <folder>/*_test.cpp in the calling directory becomes its own test
# program, <folder>_<name>, with each GoogleTest case a CTest test. A program
# named in PROGRAMS must exist: a missing one is an error, never a quiet skip.
function(vorn_add_tests folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAIN;TIMEOUT" "LINK;LABELS;ENVIRONMENT;PROGRAMS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_add_tests(${folder}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    message(FATAL_ERROR "vorn_add_tests(${folder}): no *_test.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()

  set(labels ${folder} ${arg_LABELS})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300) # what scripts/test.sh gives every test
  endif()
  # The watchdog stops a hung program with its stacks before CTest's limit
  # would stop it without them.
  if(arg_TIMEOUT GREATER 40)
    math(EXPR watchdogLimit "${arg_TIMEOUT} - 15")
  else()
    math(EXPR watchdogLimit "${arg_TIMEOUT} * 3 / 4")
  endif()

  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    set(target ${folder}_${name})
    if(arg_MAIN)
      add_executable(${target} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/${arg_MAIN})
      target_link_libraries(${target} PRIVATE ${arg_LINK} GTest::gtest)
    else()
      add_executable(${target} ${source})
      target_link_libraries(${target} PRIVATE ${arg_LINK} GTest::gtest GTest::gtest_main)
    endif()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES
                          CROSSCOMPILING_EMULATOR "$<TARGET_FILE:testWatchdog>;${watchdogLimit}")
    add_dependencies(${target} testWatchdog)
    foreach(program ${arg_PROGRAMS})
      string(REPLACE "=" ";" pair ${program})
      list(GET pair 0 macro)
      list(GET pair 1 programTarget)
      if(NOT TARGET ${programTarget})
        message(FATAL_ERROR "vorn_add_tests(${folder}): the tests need ${programTarget}, which is not built")
      endif()
      target_compile_definitions(${target} PRIVATE ${macro}="$<TARGET_FILE:${programTarget}>")
      add_dependencies(${target} ${programTarget})
    endforeach()
    # Listing the cases just before the tests run (not after each build)
    # keeps a build free of running its own programs, which matters for the
    # sanitizer builds and for programs that need an environment to start.
    gtest_discover_tests(${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${labels}" TIMEOUT ${arg_TIMEOUT}
                                    ENVIRONMENT "${arg_ENVIRONMENT}")
  endforeach()
endfunction()
