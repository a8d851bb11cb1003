# The event gallery and the sharing station with the real program on a
# display, the backend service and a printer on loopback.
tolva_add_gtest(gallery_station_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryStationEndToEndTests.cpp
  LIBS tolvaweb tolvacore tolvatestenv ippeveprinter_fixture Qt6::Test)
target_compile_definitions(gallery_station_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tolva_add_xvfb_test(gallery_station_e2e_tests_xvfb gallery_station_e2e_tests)
if(TEST gallery_station_e2e_tests_xvfb)
  set_property(TEST gallery_station_e2e_tests_xvfb APPEND PROPERTY ENVIRONMENT
    QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
endif()
