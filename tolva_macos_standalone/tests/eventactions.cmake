# The chooser of templates, attract screens and sticker sets, and the actions
# page of the event settings, offscreen over the embedded store and the
# backend service on loopback.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EVENT_ACTIONS_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(event_chooser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChooserTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(event_actions_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ActionsPageTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::EVENT_ACTIONS_TEST_HTTPLIB)
