# The tests below build one binary, tolva_assets_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_assets_tests)
# Event assets, gallery media and the photo media store.
tolva_add_gtest(photo_media_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhotoMediaStoreTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(gallery_media_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryMediaTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)
tolva_add_gtest(static_data_cacher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StaticDataCacherTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(asset_download_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AssetListFileTests.cpp ${CMAKE_CURRENT_LIST_DIR}/AssetDownscaleTests.cpp
  LIBS tolvacore tolvatestenv)
# With the built-in assets the build lays beside the program, and the
# program run without them.
tolva_add_gtest(download_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DownloadManagerTests.cpp ${CMAKE_CURRENT_LIST_DIR}/BundledAssetTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp
  DEFINITIONS TOLVA_PROGRAM_FILE="$<TARGET_FILE:tolva>"
  DEPENDS tolva)
tolva_end_test_folder()
