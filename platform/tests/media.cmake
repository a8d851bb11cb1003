# Movies over FFmpeg: writer, reader, compositions and export jobs on small
# generated clips.
tolva_add_gtest(platform_media_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaTests.cpp
  LIBS platform mediaclips)
