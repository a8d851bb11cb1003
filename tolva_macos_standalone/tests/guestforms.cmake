# The exit-passcode prompt (real PAM on the test's own service), the guest
# data-collection form and the text editor, offscreen under the test clock.
tolva_add_gtest(guest_exit_prompt_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestExitPromptTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_text_entry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTextEntryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_data_collection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestDataCollectionTests.cpp
  LIBS tolvacore tolvatestenv)
