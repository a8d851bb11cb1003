# The tests below build one binary, tolva_support_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_support_tests)
# Shell services: timing, observer lists and logging; values and helpers.
tolva_add_gtest(app_shell_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppTimingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AppObserverListTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AppLoggingTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(app_value_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppValueTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AppImageTests.cpp
  LIBS tolvacore tolvatestenv)
# Queued work dropped once its owner is gone. Only the helper and the
# platform: quick to build under the sanitizers, a binary of its own.
tolva_add_gtest(app_weak_async_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WeakAsyncTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../../support/WeakAsync.cpp
  LIBS platform
  ALONE)
target_include_directories(app_weak_async_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
tolva_end_test_folder()
