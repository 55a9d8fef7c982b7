# SLH-DSA test wiring.
#
# Signing and whole-tree key generation take about a second here but a
# minute under the sanitizers, and the differential run needs node (the
# oracle signs slowly): label those slow. Their ctest names exist only once
# the gtest executable has been listed, so the labels come from a file that
# ctest reads after the discovered tests.
set(_slh_slow
  SlhDsaSigning.AcvpKeygenVectorsBothEngines
  SlhDsaSigning.FourWayAndScalarSignaturesIdentical
  SlhDsaSigning.PureSignMatchesStoredSignatureEveryTime
  SlhDsaSigning.LongestContextSignsAndVerifies
  SlhDsaOracle.MatchesNoble)
list(JOIN _slh_slow " " _slh_slow_names)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/slh_dsa_labels.cmake
  "set_tests_properties(${_slh_slow_names} PROPERTIES LABELS slow)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/slh_dsa_labels.cmake)
