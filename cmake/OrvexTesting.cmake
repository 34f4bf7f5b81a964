# orvex_add_gtest(NAME <target> LABEL <label> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>]
#                 [ENVIRONMENT <VAR=value...>] [WORKING_DIRECTORY <dir>] [PER_CASE]
#                 [RESOURCE_LOCK <names...>])
# Builds one GoogleTest executable and registers it with CTest under the given label
# (the test's top folder, or "e2e"). PER_CASE registers every test case as a CTest test of its own,
# each run in a fresh process, for programs whose cases share process-wide state. RESOURCE_LOCK keeps
# the test (every case of it) from running beside others that lock the same name.
include(GoogleTest)
# Every test needs the record of the running user's home made before it and compared after it
# (tests/e2e: the suite leaves that home as it found it).
set(ORVEX_TEST_FIXTURES running_user_home)
set(ORVEX_TEST_LABELS base platform crypto pki api vaviravozor provider devices pkcs11 dialogs commands panel module e2e)

function(orvex_add_gtest)
  cmake_parse_arguments(T "PER_CASE" "NAME;LABEL;TIMEOUT;WORKING_DIRECTORY" "SOURCES;LIBS;ENVIRONMENT;RESOURCE_LOCK"
                        ${ARGN})
  if(NOT T_LABEL IN_LIST ORVEX_TEST_LABELS)
    message(FATAL_ERROR "test ${T_NAME}: label '${T_LABEL}' is not one of ${ORVEX_TEST_LABELS}")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_PER_CASE)
    set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED ${ORVEX_TEST_FIXTURES})
    if(T_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(T_RESOURCE_LOCK)
      list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
      DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                       FIXTURES_REQUIRED ${ORVEX_TEST_FIXTURES})
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# orvex_add_script_test(NAME <name> LABEL <label> COMMAND <cmd...> [TIMEOUT <s>])
# Registers a test that runs a script (integration and end-to-end tests).
function(orvex_add_script_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL IN_LIST ORVEX_TEST_LABELS)
    message(FATAL_ERROR "test ${T_NAME}: label '${T_LABEL}' is not one of ${ORVEX_TEST_LABELS}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                       FIXTURES_REQUIRED ${ORVEX_TEST_FIXTURES})
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# A library whose areas are still being written may have no sources yet; CMake refuses an
# empty library, so give it one empty translation unit until the first area lands.
function(orvex_ensure_sources target)
  get_target_property(srcs ${target} SOURCES)
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.c)
    file(WRITE ${empty} "typedef int ${target}_has_no_sources_yet;\n")
    target_sources(${target} PRIVATE ${empty})
  endif()
endfunction()

# orvex_add_areas(): add_subdirectory() every direct subfolder of the current folder that has a
# CMakeLists.txt, in alphabetical order, so that a new area needs no edit of its parent.
function(orvex_add_areas)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
