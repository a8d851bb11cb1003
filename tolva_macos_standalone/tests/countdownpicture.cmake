# The countdown as drawn on the capture screen, offscreen, under the test clock.
tolva_add_gtest(guest_countdown_picture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestCountdownPictureTests.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)
