# The tests below build one binary, tolva_peripherals_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_peripherals_tests)
# Motion sampling, CSV rows, recording and upload with scripted sensors.
tolva_add_gtest(motion_recording_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MotionRecordingTests.cpp
  LIBS tolvacore tolvatestenv motion_fixture)

# Bluetooth accessories: kiosk states, profiles, command templates.
tolva_add_gtest(peripheral_command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeripheralCommandTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(peripheral_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeripheralManagerTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)
tolva_end_test_folder()
