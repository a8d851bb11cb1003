# The tests below build one binary, tolva_model_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_model_tests)
# The event data model: records, caches and paged queries.
tolva_add_gtest(tolva_model_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ModelTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/ModelRecordTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelTemplateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelGalleryTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelStoreSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/ModelCacheTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelQueryTests.cpp
  LIBS tolvacore tolvatestenv)

# The records tests' helpers (the log since a mark, a default cloud app of the
# test's own), compiled once for the many binaries that use them.
add_library(recordtestsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp)
target_link_libraries(recordtestsupport PUBLIC tolvacore GTest::gtest)

# Event, settings and communication records as documents.
tolva_add_gtest(event_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventRecordTests.cpp
  LIBS recordtestsupport tolvacore tolvatestenv)
tolva_end_test_folder()
