# Widgets, the card container and the program's screens, offscreen.
tolva_add_gtest(widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WidgetControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CardContainerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ModalAlertTests.cpp
  LIBS tolvacore tolvatestenv)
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
# Idle tracking, fonts and brand colours.
tolva_add_gtest(shell_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellServiceTests.cpp
  LIBS tolvacore tolvatestenv)
