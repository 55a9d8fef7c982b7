# ML-KEM-768 test wiring.
#
# The differential test against @noble/post-quantum needs node and takes a
# few seconds: label it slow. Its ctest name only exists once the gtest
# executable has been listed, so the label is set from a file that ctest
# reads after the discovered tests.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/ml_kem_labels.cmake
  "set_tests_properties(MlKemOracle.MatchesNoble PROPERTIES LABELS slow)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/ml_kem_labels.cmake)

# Constant time: decapsulation (and keygen from secret d, z) under memcheck
# with the secrets marked undefined; any use of them in a branch or an
# address is reported and fails the run.
if(VALGRIND_EXECUTABLE AND NOT OSTREL_SANITIZE)
  add_executable(ct_ml_kem ${CMAKE_CURRENT_SOURCE_DIR}/tests/ct_ml_kem.cpp)
  target_link_libraries(ct_ml_kem PRIVATE ostrel_core)
  add_test(NAME MlKemConstantTime.Valgrind
    COMMAND ${VALGRIND_EXECUTABLE} --error-exitcode=1 --track-origins=yes --quiet $<TARGET_FILE:ct_ml_kem>)
  set_tests_properties(MlKemConstantTime.Valgrind PROPERTIES LABELS slow TIMEOUT 300)
  # The same run with one deliberate branch on the shared secret must be
  # reported, or the check above proves nothing.
  add_test(NAME MlKemConstantTime.ValgrindSeesSecretBranch
    COMMAND ${VALGRIND_EXECUTABLE} --error-exitcode=1 --quiet $<TARGET_FILE:ct_ml_kem> --control)
  set_tests_properties(MlKemConstantTime.ValgrindSeesSecretBranch PROPERTIES LABELS slow TIMEOUT 300
    PASS_REGULAR_EXPRESSION "Conditional jump or move depends on uninitialised value")
endif()
