# Motion sampling, CSV rows, recording and upload with scripted sensors.
tolva_add_gtest(motion_recording_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MotionRecordingTests.cpp
  LIBS tolvacore tolvatestenv motion_fixture)
