# The tests below build one binary, tolva_widgets_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_widgets_tests)
# The look strip, offscreen.
tolva_add_gtest(widget_look_picker_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LookPickerTests.cpp
  LIBS tolvacore tolvatestenv)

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
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../guest/guest-lsan.supp:print_suppressions=0")
endif()
# A movie's colours on a display, where Qt would convert frames with OpenGL.
tolva_add_xvfb_test(screen_painting_xvfb screen_painting_tests FILTER ScreenPaintingTest.AMoviesColours*)

# Widgets, the card container and the program's screens, offscreen.
tolva_add_gtest(widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CardContainerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ModalAlertTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LayoutCheckTests.cpp
  LIBS tolvacore tolvatestenv)

# Drawn controls, progress, pickers, cells, keyboard helpers and the video
# strip and trimmer, offscreen.
tolva_add_gtest(widget_drawing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetDrawingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RingProgressTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageCellTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(widget_form_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FormWidgetTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AssetPickerTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(widget_video_strip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoStripTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)

# Buttons, containers, decorative views and the guest-screen helpers.
tolva_add_gtest(window_widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowWidgetTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_end_test_folder()
