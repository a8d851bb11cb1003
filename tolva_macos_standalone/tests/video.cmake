# Video and audio production on small generated clips.
set(TOLVA_VIDEO_TEST_LIBS tolvacore tolvatestenv mediaclips)
tolva_add_gtest(video_writer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoWriterTests.cpp
  LIBS ${TOLVA_VIDEO_TEST_LIBS})
tolva_add_gtest(video_operation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoOperationTests.cpp
  LIBS ${TOLVA_VIDEO_TEST_LIBS})
tolva_add_gtest(video_export_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoExportTests.cpp
  LIBS ${TOLVA_VIDEO_TEST_LIBS})
tolva_add_gtest(video_sound_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoSoundTests.cpp
  LIBS ${TOLVA_VIDEO_TEST_LIBS})
tolva_add_gtest(video_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoProcessTests.cpp
  LIBS ${TOLVA_VIDEO_TEST_LIBS})
tolva_add_gtest(video_block_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoBlockTests.cpp
  LIBS ${TOLVA_VIDEO_TEST_LIBS})
