# Widgets, the card container and the program's screens, offscreen.
tolva_add_gtest(widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CardContainerTests.cpp
  LIBS tolvacore)
# The root screen's routing, blocking screens and permissions.
tolva_add_gtest(shell_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RootRoutingTests.cpp
  LIBS tolvacore)
