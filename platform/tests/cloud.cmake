tolva_add_gtest(platform_cloud_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CloudWriteTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudQueryTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudListenerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudAppTests.cpp
  LIBS platform)
