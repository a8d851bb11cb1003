# The guest actions screen torn down while its session's montage is exported.
tolva_add_gtest(guest_actions_export_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestActionsExportTeardownTests.cpp
  LIBS tolvacore tolvatestenv
  TIMEOUT 600)
