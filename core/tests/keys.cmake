# Key-set and full-tree signing tests.
#
# A full key derivation builds the SLH-DSA top tree, and a height-10 signature
# builds 1024 one-time keys: fractions of a second in an optimised build but
# minutes in the unoptimised sanitizer build, so these cases are labelled
# slow. Their names only exist once the gtest executables have been listed, so
# the labels come from a file that ctest reads after the discovered tests.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/keys_labels.cmake
  "set_tests_properties(
     Keys.EachMemberComesFromItsTaggedSubSeed
     Keys.MatchesAnIndependentDerivation
     Keys.DeterministicAndEveryMemberMovesWithOneSeedBit
     Keys.IdentityIsKeccakNotSha3
     Keys.MlDsaSignatureIsDeterministicAndBoundToTheContext
     Keys.SlhDsaSignatureIsDeterministicAndVerifies
     Keys.MlKemDecapsulatesWhatWasSealedToIt
     Keys.ReleaseZeroesTheMasterSeeds
     SignActionFullTree.ProofsVerifyAcrossTheTree
     PROPERTIES LABELS slow)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/keys_labels.cmake)
