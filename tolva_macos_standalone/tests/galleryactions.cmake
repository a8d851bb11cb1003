# The gallery upload and send actions and their rebuilding.
tolva_add_gtest(gallery_action_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryActionTests.cpp
  LIBS tolvacore tolvatestenv)
