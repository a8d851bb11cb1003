# The tests below build one binary, tolva_video_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_video_tests)
# Video and audio production on small generated clips: one binary per area.
foreach(area writer operation export sound process block)
  string(SUBSTRING ${area} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${area} 1 -1 rest)
  tolva_add_gtest(video_${area}_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Video${first}${rest}Tests.cpp
    LIBS tolvacore tolvatestenv mediaclips)
endforeach()
tolva_end_test_folder()
