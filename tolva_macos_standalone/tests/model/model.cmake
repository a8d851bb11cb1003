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

# Event, settings and communication records as documents.
tolva_add_gtest(event_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventRecordTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
