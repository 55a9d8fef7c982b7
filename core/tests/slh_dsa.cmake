# The differential run against the npm oracle needs node and takes several
# seconds (the oracle signs slowly): it runs as its own case, labelled slow.
# The copy that test discovery finds skips itself unless OSTREL_SLH_ORACLE is set.
if(NODE_EXECUTABLE AND TARGET core_slh_dsa_test)
  add_test(NAME slh_dsa_oracle COMMAND core_slh_dsa_test --gtest_filter=SlhDsaOracle.*)
  set_tests_properties(slh_dsa_oracle PROPERTIES LABELS slow TIMEOUT 600
    ENVIRONMENT OSTREL_SLH_ORACLE=1 WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endif()
