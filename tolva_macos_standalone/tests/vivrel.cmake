# AI portraits: the records, the job processor against the backend
# service's job runner, the guest's waiting screen and its actions.
tolva_add_gtest(vivrel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VivrelJobTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PreviewGenerationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VivrelScreenTests.cpp
  LIBS tolvacore tolvatestenv)
