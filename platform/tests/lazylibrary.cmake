# The libraries loaded on first use: in a binary of their own, so that
# nothing else has loaded them before.
tolva_add_gtest(platform_lazy_library_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LazyLibraryTests.cpp
  LIBS platform ALONE)
