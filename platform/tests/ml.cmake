tolva_add_gtest(platform_ml_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MlSegmentationTests.cpp
  LIBS platform mlfigures
  DEFINITIONS ML_FIXTURE_DIR="${CMAKE_CURRENT_LIST_DIR}/ml")
