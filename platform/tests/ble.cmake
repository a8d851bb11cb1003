# The Bluetooth LE central over QtBluetooth against a BlueZ stand-in. A binary
# of its own: the stand-in's library starts a private system bus for the
# whole process when it loads.
tolva_add_gtest(platform_ble_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BleCentralTests.cpp
  LIBS platform ble_fixture ALONE)
