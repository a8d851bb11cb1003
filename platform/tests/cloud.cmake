tolva_add_gtest(platform_cloud_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CloudWriteTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudQueryTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudListenerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudAppTests.cpp
  LIBS platform)
# Embedded sign-in and tokens.
tolva_add_gtest(platform_cloud_auth_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudAuthTests.cpp
  LIBS platform)
# Object storage in a folder and its download addresses.
tolva_add_gtest(platform_cloud_storage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudStorageTests.cpp
  LIBS platform)
# The backend service's gallery endpoints.
tolva_add_gtest(platform_cloud_gallery_endpoint_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudGalleryEndpointTests.cpp
  LIBS platform)
