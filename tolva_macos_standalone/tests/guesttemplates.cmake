# The template grid and the guest's template card on the home screen.
tolva_add_gtest(guest_templates_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTemplatesTests.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordTestSupport.cpp
  LIBS tolvacore tolvatestenv)
