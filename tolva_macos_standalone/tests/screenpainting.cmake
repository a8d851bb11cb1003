# Stacked views as a display shows them, and players without an audio device.
tolva_add_gtest(screen_painting_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenPaintingTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
set_property(TEST screen_painting_tests APPEND PROPERTY ENVIRONMENT QT_MEDIA_BACKEND=ffmpeg)
