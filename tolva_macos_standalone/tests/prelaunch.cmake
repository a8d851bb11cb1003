# Event queries, the pre-launch screens and the preview loader.
tolva_add_gtest(event_query_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventQueryTests.cpp
  LIBS tolvacore tolvatestenv)
