# The window under a private X server (slow: starts the real program three times).
find_program(OSTREL_XVFB Xvfb)
find_program(OSTREL_IMPORT import)
if(OSTREL_XVFB AND OSTREL_IMPORT)
  add_test(NAME desktop_smoke
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/smoke.sh $<TARGET_FILE:ostrel-river> ${CMAKE_CURRENT_BINARY_DIR}/smoke)
  set_tests_properties(desktop_smoke PROPERTIES LABELS "slow" TIMEOUT 180)
endif()
