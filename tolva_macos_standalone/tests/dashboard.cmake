find_package(PkgConfig REQUIRED)
# The operator's dashboard: transfer views, global buttons, the event list
# sheet and its rows, and the dashboard screen, offscreen on the embedded store.
pkg_check_modules(DASHBOARD_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(dashboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DashboardTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::DASHBOARD_TEST_HTTPLIB)
