# Operator notices, the notices screen, the log viewer and the navigation stack.
tolva_add_gtest(notice_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NoticeScreenTests.cpp
  LIBS tolvacore tolvatestenv)
