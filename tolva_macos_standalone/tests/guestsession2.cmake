# The end of a guest session (finalisation, collage and prints, removal,
# abort, the waits) and the current-event coordinator.
tolva_add_gtest(guestsession_end_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionCollageTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GuestSessionEndTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(current_event_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CurrentEventTests.cpp
  LIBS tolvacore tolvatestenv)
# A thousand guests in the plain build; a hundred under the sanitizers.
if(TOLVA_SANITIZE)
  target_compile_definitions(current_event_tests PRIVATE CURRENT_EVENT_GUEST_COUNT=100)
endif()
# Sessions one after another on the synthetic camera with their uploads to
# the backend service on loopback.
tolva_add_gtest(guestsession_run_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionRunTests.cpp
  LIBS tolvacore tolvatestenv
  TIMEOUT 600)
# A thousand in the plain build; under the sanitizers a hundred keep it short.
if(TOLVA_SANITIZE)
  target_compile_definitions(guestsession_run_tests PRIVATE GUEST_SESSION_RUN_COUNT=100)
endif()
# Every stored action and settings write syncs its file: in memory those
# syncs cost nothing, so the run measures the program, not the shared disk.
if(EXISTS /dev/shm)
  set_property(TEST guestsession_run_tests APPEND PROPERTY ENVIRONMENT TMPDIR=/dev/shm)
endif()
