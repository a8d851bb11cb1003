# Operator notices, the notices screen, the log viewer and the navigation stack.
tolva_add_gtest(notice_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NoticeScreenTests.cpp
  LIBS tolvacore tolvatestenv)
# Buttons, containers, decorative views and the guest-screen helpers.
tolva_add_gtest(window_widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowWidgetTests.cpp
  LIBS tolvacore tolvatestenv)
# The operator's row and card builders.
tolva_add_gtest(operator_row_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OperatorRowTests.cpp
  LIBS tolvacore tolvatestenv)
