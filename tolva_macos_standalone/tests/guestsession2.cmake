# The end of a guest session (finalisation, collage and prints, removal,
# abort, the waits) and the current-event coordinator.
tolva_add_gtest(guestsession_end_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionCollageTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GuestSessionEndTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(current_event_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CurrentEventTests.cpp
  LIBS tolvacore tolvatestenv)
