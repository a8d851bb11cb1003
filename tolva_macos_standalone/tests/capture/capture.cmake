# The tests below build one binary, tolva_capture_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_capture_tests)
# The built-in camera on the synthetic camera: records and selection,
# camera and coordination, photos and exposure, movies, the live-view view.
foreach(area record camera photo movie preview)
  string(SUBSTRING ${area} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${area} 1 -1 rest)
  tolva_add_gtest(capture_${area}_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Capture${first}${rest}Tests.cpp
    LIBS tolvacore tolvatestenv)
endforeach()
tolva_end_test_folder()
