# The capture page of the event settings and the settings seams, offscreen on
# the embedded store.
tolva_add_gtest(capture_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureSettingsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
