# The guest text editor and the slow-motion audio tracks screen.
tolva_add_gtest(guest_text_editor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTextEditorTests.cpp
  LIBS tolvacore tolvatestenv)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPERATOR_MEDIA_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(audio_tracks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioTracksTests.cpp
  LIBS tolvacore tolvatestenv mediaclips PkgConfig::OPERATOR_MEDIA_HTTPLIB)
