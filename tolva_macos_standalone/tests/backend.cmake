# The event backend client and the backend service on loopback.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BACKEND_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(backend_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackendClientTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BackendServiceTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::BACKEND_TEST_HTTPLIB)
# The account records.
tolva_add_gtest(account_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountRecordTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(backend_client_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The account session manager over the backend service.
tolva_add_gtest(account_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountSessionTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::BACKEND_TEST_HTTPLIB)
# The sign-in screens offscreen.
tolva_add_gtest(sign_in_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInScreenTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::BACKEND_TEST_HTTPLIB)
# The sign-up finishing page.
tolva_add_gtest(sign_in_finish_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInFinishTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::BACKEND_TEST_HTTPLIB)
# The account's live queries on the embedded store.
tolva_add_gtest(account_listener_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountListenerTests.cpp
  LIBS tolvacore tolvatestenv)
# The account screen offscreen.
tolva_add_gtest(account_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountScreenTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::BACKEND_TEST_HTTPLIB)
# A new user's first run through the backend service, offscreen.
tolva_add_gtest(first_run_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirstRunTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(first_run_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
