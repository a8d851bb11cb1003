# The guest root, its plainly built screens, the right-side buttons, the
# take-more card, the kiosk screen without event and the data-collection
# screen's creation.
tolva_add_gtest(guest_root_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestRootTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_takemore_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestTakeMoreTests.cpp
  LIBS tolvacore tolvatestenv)
tolva_add_gtest(guest_kiosk_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestKioskTests.cpp
  LIBS tolvacore tolvatestenv)
