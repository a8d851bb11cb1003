# The event settings: launch checklist, launch gate, event header, slider and
# segment rows, value encoding and the battery and free-space stand-ins.
tolva_add_gtest(event_launch_checklist_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchChecklistTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::BACKEND_TEST_HTTPLIB)
tolva_add_gtest(event_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchGateTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EventSettingsRowTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EventPageTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
