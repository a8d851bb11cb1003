# The motion sensors over QtSensors with scripted backends.
tolva_add_gtest(platform_motion_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MotionManagerTests.cpp
  LIBS platform motion_fixture)
