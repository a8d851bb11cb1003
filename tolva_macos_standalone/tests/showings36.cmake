# A boomerang recorded in the running program on a virtual display, with
# its sound. Offscreen it skips.
tolva_add_gtest(guest_boomerang_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestBoomerangEndToEndTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(guest_boomerang_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
find_program(TOLVA_XVFB_RUN xvfb-run)
if(TOLVA_XVFB_RUN)
  add_test(NAME guest_boomerang_e2e_tests_xvfb
    COMMAND ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24" $<TARGET_FILE:guest_boomerang_e2e_tests>
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/guest_boomerang_e2e_tests_xvfb.xml)
  set_tests_properties(guest_boomerang_e2e_tests_xvfb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
