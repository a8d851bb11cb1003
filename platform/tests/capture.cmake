# The capture device model: the synthetic camera, sessions and their outputs.
tolva_add_gtest(platform_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureTests.cpp
  LIBS platform)
