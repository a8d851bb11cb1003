# The Bluetooth device screen as the operator uses it, over the BlueZ
# stand-in.
tolva_add_gtest(bluetooth_screen_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BluetoothEndToEndScreenTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)
# The running program on a virtual display with an LED on the BlueZ
# stand-in; offscreen it skips.
tolva_add_gtest(bluetooth_program_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BluetoothEndToEndTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture Qt6::Test)
target_compile_definitions(bluetooth_program_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
find_program(TOLVA_XVFB_RUN xvfb-run)
if(TOLVA_XVFB_RUN)
  add_test(NAME bluetooth_program_e2e_tests_xvfb
    COMMAND ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24" $<TARGET_FILE:bluetooth_program_e2e_tests>
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/bluetooth_program_e2e_tests_xvfb.xml)
  set_tests_properties(bluetooth_program_e2e_tests_xvfb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
# AI portraits in the running program on a virtual display; offscreen it
# skips.
tolva_add_gtest(vivrel_program_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VivrelEndToEndTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Test)
target_compile_definitions(vivrel_program_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(TOLVA_XVFB_RUN)
  add_test(NAME vivrel_program_e2e_tests_xvfb
    COMMAND ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24" $<TARGET_FILE:vivrel_program_e2e_tests>
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/vivrel_program_e2e_tests_xvfb.xml)
  set_tests_properties(vivrel_program_e2e_tests_xvfb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
