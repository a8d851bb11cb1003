tolva_add_gtest(platform_foundation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FoundationTests.cpp
  LIBS platform)
