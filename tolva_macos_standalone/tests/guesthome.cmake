# The guest home: the attract-screen view, the home screen with its start of
# a capture, and the media-selection card.
tolva_add_gtest(guest_attract_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestAttractTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips)
tolva_add_gtest(guest_home_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestHomeTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_media_selection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestMediaSelectionTests.cpp
  LIBS tolvacore tolvatestenv)
