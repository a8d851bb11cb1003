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
# One guest from sign-in to the uploaded photo, and the built-in assets in
# the running program, on a virtual display.
tolva_add_gtest(guest_flow_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestFlowEndToEndTests.cpp ${CMAKE_CURRENT_LIST_DIR}/BundledAssetsEndToEndTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(guest_flow_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# Offscreen it skips; the same binary runs under a virtual display of its
# own, once per case, since the program's start-up runs once in a process.
tolva_add_xvfb_test(guest_flow_e2e_tests_xvfb guest_flow_e2e_tests FILTER GuestFlowEndToEnd.*)
tolva_add_xvfb_test(guest_moments_e2e_tests_xvfb guest_flow_e2e_tests FILTER GuestFlowMomentsEndToEnd.*)
tolva_add_xvfb_test(bundled_attract_e2e_tests_xvfb guest_flow_e2e_tests FILTER BundledAssetsEndToEnd.TheDefaultAttractScreen*)
tolva_add_xvfb_test(bundled_scene_e2e_tests_xvfb guest_flow_e2e_tests FILTER BundledAssetsEndToEnd.TheSeededTemplatesTransparentScene*)
# A guest who decorates, shares, prints and scans, on a virtual display with
# a printer on loopback.
find_package(PkgConfig REQUIRED)
pkg_check_modules(E2E_ZBAR REQUIRED IMPORTED_TARGET zbar)
tolva_add_gtest(guest_flow_sharing_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuestFlowSharingEndToEndTests.cpp
  LIBS tolvacore tolvatestenv ippeveprinter_fixture PkgConfig::E2E_ZBAR Qt6::Test)
target_compile_definitions(guest_flow_sharing_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tolva_add_xvfb_test(guest_flow_sharing_e2e_tests_xvfb guest_flow_sharing_e2e_tests)
# The same guest where the service listens on the network: in a network
# namespace of its own (the camera run's), without root it is skipped.
if(TOLVA_XVFB_RUN)
  add_test(NAME guest_flow_sharing_e2e_netns_xvfb
    COMMAND sh ${CMAKE_CURRENT_BINARY_DIR}/dslr_e2e_netns.sh none ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24"
            $<TARGET_FILE:guest_flow_sharing_e2e_tests>
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/guest_flow_sharing_e2e_netns_xvfb.xml)
  set_tests_properties(guest_flow_sharing_e2e_netns_xvfb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
