# The look strip, offscreen.
tolva_add_gtest(widget_look_picker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LookPickerTests.cpp
  LIBS tolvacore tolvatestenv)
