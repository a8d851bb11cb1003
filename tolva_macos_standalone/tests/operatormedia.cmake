# The guest text editor and the slow-motion audio tracks screen.
tolva_add_gtest(guest_text_editor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTextEditorTests.cpp
  LIBS tolvacore tolvatestenv)
