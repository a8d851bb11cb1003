# From sign-in to a running event with the program's start-up, the seed and
# the backend service on loopback, offscreen.
tolva_add_gtest(launch_flow_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchFlowTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(launch_flow_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Sign-in on a machine without a keyring: a child under its own D-Bus session
# (no keyring daemon) and Xvfb.
tolva_add_gtest(signin_without_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignInWithoutKeyringTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(signin_without_keyring_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The layout audit of the screens on the operator's and the guest's ways, at
# the kiosk's three screen sizes, offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
tolva_add_gtest(layout_audit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LayoutAuditTests.cpp
  LIBS tolvacore tolvatestenv Qt6::Test)
target_compile_definitions(layout_audit_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
