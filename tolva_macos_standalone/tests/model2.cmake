# Event, settings, localised strings and the current-state holder.
tolva_add_gtest(model2_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Model2RecordTests.cpp ${CMAKE_CURRENT_LIST_DIR}/Model2TestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(model2_strings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Model2StringsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/Model2TestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(model2_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Model2SettingsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/Model2TestSupport.cpp
  LIBS tolvacore tolvatestenv)
