# The tests below build one binary, tolva_services_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_services_tests)
# Keychain items: the binary starts its own D-Bus session and keyring.
tolva_add_gtest(app_keychain_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppKeychainTests.cpp
  LIBS tolvacore tolvatestenv Qt6::DBus)
# The online state against a loopback HTTP server.
tolva_add_gtest(app_reachability_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppReachabilityTests.cpp
  LIBS tolvacore tolvatestenv loopbackhttp)
# The environment switch and the backends' configuration.
tolva_add_gtest(app_environment_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppEnvironmentTests.cpp
  LIBS tolvacore tolvatestenv)

# Idle tracking, fonts and brand colours.
tolva_add_gtest(shell_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellServiceTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_end_test_folder()
