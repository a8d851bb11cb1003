# The tests below build one binary, tolva_shell_tests; each stays a CTest test of its own.
tolva_begin_test_folder(tolva_shell_tests)
# A new user's first run through the backend service, offscreen.
tolva_add_gtest(first_run_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirstRunTests.cpp
  LIBS tolvacore tolvatestenv
  DEFINITIONS TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# From sign-in to a running event with the program's start-up, the seed and
# the backend service on loopback, offscreen.
tolva_add_gtest(launch_flow_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchFlowTests.cpp
  LIBS tolvacore tolvatestenv
  DEFINITIONS TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The layout audit of the screens on the operator's and the guest's ways, at
# the kiosk's three screen sizes, offscreen.
tolva_add_gtest(layout_audit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LayoutAuditTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Test
  DEFINITIONS TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The root screen's routing, blocking screens and permissions.
tolva_add_gtest(shell_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RootRoutingTests.cpp
  LIBS tolvacore tolvatestenv)
# Starting the program offscreen and looking at its first screen.
tolva_add_gtest(startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartUpTests.cpp
  LIBS tolvacore tolvatestenv)
# The composition root: the hooks left unfilled at start and the wired ones
# reaching their services.
tolva_add_gtest(composition_root_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompositionRootTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_end_test_folder()
