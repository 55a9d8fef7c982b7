# ML-DSA-65 test wiring.
#
# The differential test against @noble/post-quantum needs node: label it
# slow. Its ctest name exists only once the gtest executable has been listed,
# so the label comes from a file that ctest reads after the discovered tests.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/ml_dsa_labels.cmake
  "set_tests_properties(MlDsaOracle.MatchesNoble PROPERTIES LABELS slow)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/ml_dsa_labels.cmake)

# Constant time: signing under memcheck with the whole signing key and rnd
# marked undefined. The signing code is compiled again with OSTREL_CT_CHECK,
# which turns its declassification points (the rejection outcomes, the
# challenge seed, the accepted signature) into client requests; any other use
# of a secret in a branch or an address is reported and fails the run.
if(VALGRIND_EXECUTABLE AND NOT OSTREL_SANITIZE)
  add_executable(ct_ml_dsa ${CMAKE_CURRENT_SOURCE_DIR}/tests/ct_ml_dsa.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/crypto/ml_dsa.cpp)
  target_compile_definitions(ct_ml_dsa PRIVATE OSTREL_CT_CHECK)
  target_link_libraries(ct_ml_dsa PRIVATE ostrel_core)
  add_test(NAME MlDsaConstantTime.Valgrind
    COMMAND ${VALGRIND_EXECUTABLE} --error-exitcode=1 --track-origins=yes --quiet $<TARGET_FILE:ct_ml_dsa>)
  set_tests_properties(MlDsaConstantTime.Valgrind PROPERTIES LABELS slow TIMEOUT 300)
  # With one deliberate branch on a key byte the run must be reported, or the
  # check above proves nothing.
  add_test(NAME MlDsaConstantTime.ValgrindSeesSecretBranch
    COMMAND ${VALGRIND_EXECUTABLE} --error-exitcode=1 --quiet $<TARGET_FILE:ct_ml_dsa> --control)
  set_tests_properties(MlDsaConstantTime.ValgrindSeesSecretBranch PROPERTIES LABELS slow TIMEOUT 300
    PASS_REGULAR_EXPRESSION "Conditional jump or move depends on uninitialised value")
endif()
