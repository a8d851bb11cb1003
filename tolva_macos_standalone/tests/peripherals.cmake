# Bluetooth accessories: kiosk states, profiles, command templates.
tolva_add_gtest(peripheral_command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeripheralCommandTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(peripheral_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeripheralManagerTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)
tolva_add_gtest(peripheral_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TolvaDeviceScreenTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)
