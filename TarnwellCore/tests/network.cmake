# Network facts and link watching; the machine-dependent facts run inside a
# network namespace that the test makes (needs root; skipped without).
tolva_add_gtest(TarnwellCore_network_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkTests.cpp
  LIBS TarnwellCore Qt6::DBus)
