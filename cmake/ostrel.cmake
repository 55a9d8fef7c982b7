# ostrel_gtest(NAME SOURCES... LIBS libs...)
# One gtest executable; every TEST in it becomes a ctest case.
function(ostrel_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    OSTREL_NODE="${NODE_EXECUTABLE}"
    OSTREL_PYTHON="${PYTHON3_EXECUTABLE}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
