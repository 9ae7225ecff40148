find_package(GTest REQUIRED)
include(GoogleTest)

# tdspec_add_test(<name> <source> [libraries...]): one GoogleTest executable,
# its cases registered with CTest.
function(tdspec_add_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tdspec_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
