tolva_add_gtest(platform_ui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PaintMomentsTests.cpp
  LIBS platform)
