tolva_add_gtest(platform_foundation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FoundationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QueueContractTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LeftoverWorkTests.cpp
  LIBS platform)
