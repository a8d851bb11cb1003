# The operator screens laid out in a window the size of the kiosk's display.
tolva_add_gtest(operator_layout_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OperatorScreenLayoutTests.cpp
  LIBS tolvacore tolvatestenv)
