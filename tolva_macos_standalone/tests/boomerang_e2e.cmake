# A boomerang recorded in the running program on a virtual display, with
# its sound. Offscreen it skips.
tolva_add_gtest(guest_boomerang_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestBoomerangEndToEndTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(guest_boomerang_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tolva_add_xvfb_test(guest_boomerang_e2e_tests_xvfb guest_boomerang_e2e_tests)
