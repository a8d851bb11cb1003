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
# Keychain items: the binary starts its own D-Bus session and keyring.
tolva_add_gtest(app_keychain_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppKeychainTests.cpp
  LIBS tolvacore tolvatestenv Qt6::DBus)
# The online state against a loopback HTTP server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(app_reachability_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppReachabilityTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::CPPHTTPLIB)
# The environment switch and the backends' configuration.
tolva_add_gtest(app_environment_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppEnvironmentTests.cpp
  LIBS tolvacore tolvatestenv)
# Queued work dropped once its owner is gone. Only the helper and the
# platform: quick to build under the sanitizers.
tolva_add_gtest(app_weak_async_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WeakAsyncTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/WeakAsync.cpp
  LIBS platform)
target_include_directories(app_weak_async_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
