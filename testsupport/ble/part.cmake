# A BlueZ stand-in for Bluetooth tests: python3-dbusmock's bluez5 template
# with GATT objects on a private system bus of the test process.
add_library(ble_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/BleFake.cpp)
target_include_directories(ble_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_compile_definitions(ble_fixture PRIVATE TOLVA_BLUEZ_FAKE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/bluez_fake.py")
target_link_libraries(ble_fixture PUBLIC testmain Qt6::Core)

# Scripted QtSensors backends for the motion tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Sensors)
add_library(motion_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/ScriptedSensors.cpp)
target_include_directories(motion_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(motion_fixture PUBLIC Qt6::Sensors)
