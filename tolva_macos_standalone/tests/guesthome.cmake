# The guest home: the attract-screen view, the home screen with its start of
# a capture, and the media-selection card.
tolva_add_gtest(guest_attract_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestAttractTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv mediaclips)
# The looping video plays through Qt's FFmpeg media back end, whose own
# allocations are found only with full stacks.
if(TOLVA_SANITIZE)
  set_property(TEST guest_attract_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/guest-lsan.supp:print_suppressions=0")
endif()
tolva_add_gtest(guest_home_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestHomeTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_media_selection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestMediaSelectionTests.cpp
  LIBS tolvacore tolvatestenv)
