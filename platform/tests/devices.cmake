# Device-owner authentication through real PAM, on service files of the
# test's own.
tolva_add_gtest(platform_devices_auth_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevicesAuthTests.cpp
  LIBS platform)

# Secret items sealed in a private folder.
tolva_add_gtest(platform_devices_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SealedItemStoreTests.cpp
  LIBS platform)
