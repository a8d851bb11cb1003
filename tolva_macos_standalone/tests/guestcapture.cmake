# The guest flow's capture screen: countdowns, photos, retries and recordings
# on the synthetic camera under the test clock.
tolva_add_gtest(guest_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCaptureTests.cpp
  LIBS tolvacore tolvatestenv)
