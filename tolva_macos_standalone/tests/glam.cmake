# Beauty filter, face parsing and multi-array conversion.
tolva_add_gtest(imaging_glam_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingGlamTests.cpp
  LIBS tolvacore tolvatestenv mlfigures)
