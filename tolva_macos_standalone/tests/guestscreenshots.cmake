# The guest's screens as screenshots on a virtual display, compared with the
# pictures in screenshots/; a failure leaves the shot and its difference in
# test-results/. TOLVA_RECORD_SCREENSHOTS=1 in the test's environment
# records the shots as the new pictures, e.g.
#   TOLVA_RECORD_SCREENSHOTS=1 ctest --test-dir build -R guest_screenshot_tests_xvfb
tolva_add_gtest(guest_screenshot_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestScreenshotTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(guest_screenshot_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOLVA_RESULTS_DIR="${CMAKE_BINARY_DIR}/test-results")
tolva_add_xvfb_test(guest_screenshot_tests_xvfb guest_screenshot_tests)
