# From sign-in to a running event with the program's start-up, the seed and
# the backend service on loopback, offscreen.
tolva_add_gtest(launch_flow_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LaunchFlowTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(launch_flow_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
