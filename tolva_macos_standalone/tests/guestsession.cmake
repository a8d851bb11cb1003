# Guest sessions: the record and its media intake, session media files, the
# take-more summary, uploads, sends, camera-roll copies and share items.
tolva_add_gtest(guestsession_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestSessionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestSessionFileTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GuestSessionUploadTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
