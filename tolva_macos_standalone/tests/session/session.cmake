# The tests below build one binary, tolva_session_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_session_tests)
# The localised strings, and the settings documents loaded into Current.
tolva_add_gtest(localized_strings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LocalizedStringsTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_add_gtest(settings_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsLoadTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_end_test_folder()
