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
# A test photo in the running program, on a virtual display; offscreen it skips.
tolva_add_gtest(camera_settings_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraSettingsEndToEndTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Test)
target_compile_definitions(camera_settings_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tolva_add_xvfb_test(camera_settings_e2e_tests_xvfb camera_settings_e2e_tests)
