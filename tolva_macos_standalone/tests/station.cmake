# The sharing station and the pre-launch role screen, with the web engine
# against the backend service's gallery page. As root the engine's sandbox
# cannot run.
tolva_add_gtest(sharing_station_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SharingStationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvaweb tolvacore tolvatestenv)
set_property(TEST sharing_station_tests APPEND PROPERTY ENVIRONMENT
  QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
