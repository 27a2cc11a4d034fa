# tessaro_unit_test(NAME SOURCES... LIBS ...): one GoogleTest binary registered with CTest.
function(tessaro_unit_test name)
  if(NOT TESSARO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TESSARO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSARO_BUILD_DIR=${PROJECT_BINARY_DIR};OMP_THREAD_LIMIT=1")
endfunction()
