# Widgets, the card container and the program's screens, offscreen.
tolva_add_gtest(widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CardContainerTests.cpp
  LIBS tolvacore)
