# The event gallery: picked and remote sessions, the photo-library items and
# the gallery screen.
tolva_add_gtest(gallery_item_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryItemTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
# The gallery against the backend service on loopback.
tolva_add_gtest(gallery_cloud_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryCloudTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
