# Event, settings, localised strings and the current-state holder.
tolva_add_gtest(event_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventRecordTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(localized_strings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LocalizedStringsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(settings_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsLoadTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
