# The tests below build one binary, tolva_backend_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_backend_tests)
# The event backend client and the backend service on loopback.
tolva_add_gtest(backend_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackendClientTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BackendServiceTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp
  DEFINITIONS TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The account records.
tolva_add_gtest(account_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountRecordTests.cpp
  LIBS tolvacore tolvatestenv)
# The account session manager over the backend service.
tolva_add_gtest(account_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountSessionTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)
# The account's live queries on the embedded store.
tolva_add_gtest(account_listener_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountListenerTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_end_test_folder()
