tolva_add_gtest(platform_imaging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagingCodecTests.cpp
  LIBS platform)
