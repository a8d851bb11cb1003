# The event gallery: picked and remote sessions, the photo-library items and
# the gallery screen.
tolva_add_gtest(gallery_item_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryItemTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
# The gallery against the backend service on loopback, and against a peer
# whose session pages repeat their cursor.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GALLERY_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(gallery_cloud_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryCloudTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv PkgConfig::GALLERY_TEST_HTTPLIB)
