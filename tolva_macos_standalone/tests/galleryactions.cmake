# The gallery upload and send actions and their rebuilding.
tolva_add_gtest(gallery_action_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryActionTests.cpp
  LIBS tolvacore tolvatestenv)
# Uploads and sends against the backend service on loopback.
tolva_add_gtest(gallery_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryLoopbackTests.cpp
  LIBS tolvacore tolvatestenv)
