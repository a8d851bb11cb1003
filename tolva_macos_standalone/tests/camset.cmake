# The camera and filter settings screens and their widgets, offscreen.
tolva_add_gtest(camset_widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CamsetWidgetTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(filter_options_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilterOptionsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(camera_settings_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSettingsScreenTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(camera_settings_dedicated_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSettingsDedicatedTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv ptpipadaptablesim)
