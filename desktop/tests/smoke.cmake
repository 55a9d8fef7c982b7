# The real window under a private X server (slow).
find_program(OSTREL_XVFB Xvfb)
find_program(OSTREL_IMPORT import)
if(OSTREL_XVFB AND OSTREL_IMPORT)
  # Starts the real program three times and looks at its screenshots.
  add_test(NAME desktop_smoke
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh
            bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/smoke.sh $<TARGET_FILE:ostrel-river> ${CMAKE_CURRENT_BINARY_DIR}/smoke)
  set_tests_properties(desktop_smoke PROPERTIES LABELS "slow" TIMEOUT 180)
endif()
if(OSTREL_XVFB)
  # One window driven from inside: navigation, windows, downloads, website
  # data, permissions, the bridge and the policy.
  add_executable(desktop_window_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_test.cpp)
  target_link_libraries(desktop_window_test PRIVATE ostrel_window GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME desktop_window
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh $<TARGET_FILE:desktop_window_test>)
  set_tests_properties(desktop_window PROPERTIES LABELS "slow" TIMEOUT 180)
  # The acting pages in the window: the camera with WebKit's stand-in device,
  # and a signature from the Send form to the player.
  add_executable(desktop_window_acting_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_acting_test.cpp)
  target_link_libraries(desktop_window_acting_test PRIVATE ostrel_window GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME desktop_window_acting
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh $<TARGET_FILE:desktop_window_acting_test>)
  set_tests_properties(desktop_window_acting PROPERTIES LABELS "slow" TIMEOUT 180
    ENVIRONMENT "OSTREL_SHOTS=${PROJECT_BINARY_DIR}/e2e-shots/window-acting")
  # The Settings page and the look in the same real window.
  add_executable(desktop_window_settings_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_settings_test.cpp)
  target_link_libraries(desktop_window_settings_test PRIVATE ostrel_window GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(desktop_window_settings_test PRIVATE OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME desktop_window_settings
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh $<TARGET_FILE:desktop_window_settings_test>)
  set_tests_properties(desktop_window_settings PROPERTIES LABELS "slow" TIMEOUT 180)
endif()
if(OSTREL_XVFB)
  # The way in, driven through the page in the real window: create, lock,
  # unlock, the deploy QR; screenshots go to build/e2e-shots/getin-window.
  add_executable(desktop_window_getin_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_getin_test.cpp)
  target_link_libraries(desktop_window_getin_test PRIVATE ostrel_window GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME desktop_window_getin
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh $<TARGET_FILE:desktop_window_getin_test>)
  set_tests_properties(desktop_window_getin PROPERTIES LABELS "slow" TIMEOUT 180
    ENVIRONMENT "OSTREL_SHOTS_DIR=${PROJECT_BINARY_DIR}/e2e-shots/getin-window")
endif()
find_program(OSTREL_PDFTOTEXT pdftotext)
if(OSTREL_XVFB AND OSTREL_PDFTOTEXT)
  # The Backup page's print sheets through WebKit's print operation to a PDF.
  add_executable(desktop_window_backup_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_backup_test.cpp)
  target_link_libraries(desktop_window_backup_test PRIVATE ostrel_window GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(desktop_window_backup_test PRIVATE OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME desktop_window_backup
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh $<TARGET_FILE:desktop_window_backup_test>)
  set_tests_properties(desktop_window_backup PROPERTIES LABELS "slow" TIMEOUT 180)
endif()
