# Event queries, the pre-launch screens and the preview loader.
tolva_add_gtest(event_query_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventQueryTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(prelaunch_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrelaunchScreenTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(preview_loader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreviewLoaderTests.cpp
  LIBS tolvacore tolvatestenv mediaclips)
