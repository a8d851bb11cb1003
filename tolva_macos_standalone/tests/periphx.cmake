# The Bluetooth device screen as the operator uses it, over the BlueZ
# stand-in.
tolva_add_gtest(bluetooth_screen_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BluetoothEndToEndScreenTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)
# The running program on a virtual display: an LED on the BlueZ stand-in,
# and AI portraits. Offscreen they skip; each runs under a display of its
# own, since the program's start-up runs once in a process.
tolva_add_gtest(bluetooth_program_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BluetoothEndToEndTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture Qt6::Test)
tolva_add_gtest(vivrel_program_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VivrelEndToEndTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Test)
foreach(e2e_name bluetooth_program_e2e_tests vivrel_program_e2e_tests)
  target_compile_definitions(${e2e_name} PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  tolva_add_xvfb_test(${e2e_name}_xvfb ${e2e_name})
endforeach()
