# Stickers on the preview screen and the sticker card, offscreen under the
# test clock, with touch sequences on a registered touch screen.
find_package(Qt6 REQUIRED COMPONENTS Test)
tolva_add_gtest(guest_sticker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestStickerTests.cpp
  LIBS tolvacore tolvatestenv mediaclips Qt6::Test)
if(TOLVA_SANITIZE)
  set_property(TEST guest_sticker_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:fast_unwind_on_malloc=0")
endif()
