# The tests below build one binary, tolva_operator_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_operator_tests)
# The sign-in screens offscreen.
tolva_add_gtest(sign_in_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInScreenTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)
# The sign-up finishing page.
tolva_add_gtest(sign_in_finish_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInFinishTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)
# The account screen offscreen.
tolva_add_gtest(account_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountScreenTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)

# The camera and filter settings screens and their widgets, offscreen.
tolva_add_gtest(camset_widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamsetWidgetTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(filter_options_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilterOptionsTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(camera_settings_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSettingsScreenTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(camera_settings_dedicated_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSettingsDedicatedTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv ptpipadaptablesim)

# The capture page of the event settings and the settings seams, offscreen on
# the embedded store.
tolva_add_gtest(capture_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureSettingsTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)

# The operator's dashboard: transfer views, global buttons, the event list
# sheet and its rows, and the dashboard screen, offscreen on the embedded store.
tolva_add_gtest(dashboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DashboardTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)

# The event menu's Online/Offline line over a kiosk's store on the backend
# service as a process of its own, stopped and started again.
tolva_add_gtest(event_menu_service_notice_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventMenuServiceNoticeTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp
  DEFINITIONS TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend
  OWN_NETWORK)

# The chooser of templates, attract screens and sticker sets, and the actions
# page of the event settings, offscreen over the embedded store and the
# backend service on loopback.
tolva_add_gtest(event_chooser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChooserTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(event_actions_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ActionsPageTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)

# The event settings: launch checklist, launch gate, event header, slider and
# segment rows, value encoding and the battery and free-space stand-ins.
tolva_add_gtest(event_launch_checklist_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchChecklistTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)
tolva_add_gtest(event_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchGateTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EventSettingsRowTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EventPageTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)

# The operator screens laid out in a window the size of the kiosk's display.
tolva_add_gtest(operator_layout_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OperatorScreenLayoutTests.cpp
  LIBS tolvacore tolvatestenv)

# The guest text editor and the slow-motion audio tracks screen.
tolva_add_gtest(guest_text_editor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTextEditorTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(audio_tracks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioTracksTests.cpp
  LIBS tolvacore tolvatestenv mediaclips loopbackhttp)

# The Bluetooth device screen and its rows over the BlueZ stand-in.
tolva_add_gtest(peripheral_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TolvaDeviceScreenTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)

# The Bluetooth device screen as the operator uses it, over the BlueZ
# stand-in.
tolva_add_gtest(bluetooth_screen_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BluetoothEndToEndScreenTests.cpp
  LIBS tolvacore tolvatestenv ble_fixture)

# The pre-launch check card and the rehydration wait screen.
tolva_add_gtest(prelaunch_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrelaunchScreenTests.cpp
  LIBS tolvacore tolvatestenv)

# The sharing station and the pre-launch role screen, with the web engine
# against the backend service's gallery page. As root the engine's sandbox
# cannot run. The engine and the shared GL contexts it needs before the
# application object: a binary of its own.
tolva_add_gtest(sharing_station_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharingStationTests.cpp
  LIBS recordtestsupport tolvaweb tolvacore tolvatestenv
  ALONE)
set_property(TEST sharing_station_tests APPEND PROPERTY ENVIRONMENT
  QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")

# Operator notices, the notices screen, the log viewer and the navigation stack.
tolva_add_gtest(notice_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NoticeScreenTests.cpp
  LIBS tolvacore tolvatestenv)
# The exit passcode set on the event page and used on the event's menu with
# the on-screen keyboard showing, on a virtual display; offscreen it skips.
tolva_add_gtest(exit_passcode_keyboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExitPasscodeKeyboardTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv Qt6::Quick Qt6::Test)
tolva_add_xvfb_test(exit_passcode_keyboard_tests_xvfb exit_passcode_keyboard_tests)
if(TEST exit_passcode_keyboard_tests_xvfb)
  set_property(TEST exit_passcode_keyboard_tests_xvfb APPEND PROPERTY ENVIRONMENT QT_IM_MODULE=qtvirtualkeyboard)
endif()

# The operator's row and card builders.
tolva_add_gtest(operator_row_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OperatorRowTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_end_test_folder()
