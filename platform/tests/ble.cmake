# The Bluetooth LE central over QtBluetooth against a BlueZ stand-in.
tolva_add_gtest(platform_ble_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BleCentralTests.cpp
  LIBS platform ble_fixture)
