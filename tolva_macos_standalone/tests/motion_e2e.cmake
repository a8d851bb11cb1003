# Motion reporting in the running program on a virtual display, with
# scripted sensors. Offscreen it skips.
tolva_add_gtest(motion_program_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MotionEndToEndTests.cpp
  LIBS tolvacore tolvatestenv motion_fixture Qt6::Test)
target_compile_definitions(motion_program_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tolva_add_xvfb_test(motion_program_e2e_tests_xvfb motion_program_e2e_tests)
