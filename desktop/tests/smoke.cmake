# The real window under a private X server (slow).
# Each such test runs an engine of several processes (the window's host, its
# web and network processes, the X server): it counts as that many
# processors, so that `ctest -j $(nproc)` starts no more of them than the
# machine runs well. Its time limit is for a machine under the whole suite.
set(OSTREL_WINDOW_TEST_PROCESSORS 3)
set(OSTREL_WINDOW_TEST_TIMEOUT 600)
find_program(OSTREL_XVFB Xvfb)
find_program(OSTREL_IMPORT import)
if(OSTREL_XVFB AND OSTREL_IMPORT)
  # Starts the real program five times (twice without its web process guard)
  # and looks at its screenshots.
  add_test(NAME desktop_smoke
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh
            bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/smoke.sh $<TARGET_FILE:ostrel-river> ${CMAKE_CURRENT_BINARY_DIR}/smoke)
  set_tests_properties(desktop_smoke PROPERTIES LABELS "slow" TIMEOUT ${OSTREL_WINDOW_TEST_TIMEOUT}
    PROCESSORS ${OSTREL_WINDOW_TEST_PROCESSORS})
endif()
# One real-window test, desktop_<name>, from tests/<name>_test.cpp: run
# under a private X server with a scratch HOME (xvfb_run.sh), inside the
# RUN_UNDER command when one is given. A run with a skipped test and no
# failed one ends with its own status (window_main.cpp), which ctest shows
# as skipped.
function(ostrel_window_test name)
  cmake_parse_arguments(W "" "" "ENVIRONMENT;DEFINITIONS;RUN_UNDER" ${ARGN})
  set(target desktop_${name}_test)
  set(skipped_status 77)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}_test.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_main.cpp)
  target_link_libraries(${target} PRIVATE ostrel_window GTest::gtest Threads::Threads)
  target_compile_definitions(${target} PRIVATE OSTREL_SKIPPED_STATUS=${skipped_status})
  if(W_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${W_DEFINITIONS})
  endif()
  add_test(NAME desktop_${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xvfb_run.sh ${W_RUN_UNDER} $<TARGET_FILE:${target}>)
  set_tests_properties(desktop_${name} PROPERTIES LABELS "slow" TIMEOUT ${OSTREL_WINDOW_TEST_TIMEOUT}
    PROCESSORS ${OSTREL_WINDOW_TEST_PROCESSORS})
  set_tests_properties(desktop_${name} PROPERTIES SKIP_RETURN_CODE ${skipped_status})
  if(W_ENVIRONMENT)
    set_tests_properties(desktop_${name} PROPERTIES ENVIRONMENT "${W_ENVIRONMENT}")
  endif()
endfunction()
if(OSTREL_XVFB)
  # One window driven from inside: navigation, windows, downloads, website
  # data, permissions, the bridge and the policy.
  ostrel_window_test(window)
  # The acting pages in the window: the camera with WebKit's stand-in device,
  # and a signature from the Send form to the player.
  ostrel_window_test(window_acting
    ENVIRONMENT "OSTREL_SHOTS=${PROJECT_BINARY_DIR}/e2e-shots/window-acting")
  # The Settings page and the look in the same real window.
  ostrel_window_test(window_settings DEFINITIONS OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The way in, driven through the page in the real window: create, lock,
  # unlock, the deploy QR; screenshots go to build/e2e-shots/getin-window.
  ostrel_window_test(window_getin
    ENVIRONMENT "OSTREL_SHOTS_DIR=${PROJECT_BINARY_DIR}/e2e-shots/getin-window")
  # What the window's processes keep of typed passwords, words and shares
  # once a vault is locked: a memory scan of the host, and the web process's
  # dump setting.
  # One malloc arena, and no block of malloc outside it, so that the scan
  # can tell the malloc heap from the engine's own allocator.
  ostrel_window_test(window_secrets
    ENVIRONMENT "GLIBC_TUNABLES=glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=33554432")
endif()
find_program(OSTREL_STRACE strace)
if(OSTREL_XVFB AND OSTREL_STRACE)
  # Links in the page reach no address: the window's processes are traced
  # for every connect and send, with the sockets they went to.
  set(OSTREL_NET_TRACE_FILE ${CMAKE_CURRENT_BINARY_DIR}/window_network.trace)
  ostrel_window_test(window_network
    RUN_UNDER ${OSTREL_STRACE} -f -qq -yy -s 1024 --seccomp-bpf -e trace=connect,sendto,sendmsg,sendmmsg -o ${OSTREL_NET_TRACE_FILE}
    ENVIRONMENT "OSTREL_NET_TRACE=${OSTREL_NET_TRACE_FILE}")
endif()
find_program(OSTREL_PDFTOTEXT pdftotext)
if(OSTREL_XVFB AND OSTREL_PDFTOTEXT)
  # The Backup page's print sheets through WebKit's print operation to a PDF.
  ostrel_window_test(window_backup DEFINITIONS OSTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
