# Stacked views as a display shows them, and players without an audio device.
tolva_add_gtest(screen_painting_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenPaintingTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
set_property(TEST screen_painting_tests APPEND PROPERTY ENVIRONMENT QT_MEDIA_BACKEND=ffmpeg)
# Qt's FFmpeg media back end keeps the option dictionaries of the movies it
# opens (see guest-lsan.supp); whole allocation stacks let the sanitizer tell
# them from ours.
if(TOLVA_SANITIZE)
  set_property(TEST screen_painting_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/guest-lsan.supp:print_suppressions=0")
endif()
