# SLH-DSA test wiring.
#
# The differential run needs node and takes several seconds (the oracle signs
# slowly): label it slow. Its ctest name exists only once the gtest
# executable has been listed, so the label comes from a file that ctest reads
# after the discovered tests.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/slh_dsa_labels.cmake
  "set_tests_properties(SlhDsaOracle.MatchesNoble PROPERTIES LABELS slow)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/slh_dsa_labels.cmake)
