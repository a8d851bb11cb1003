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
          ${CMAKE_CURRENT_LIST_DIR}/GuestPhotoFramesEndToEndTests.cpp
  LIBS tolvacore tolvatestenv)
target_compile_definitions(guest_flow_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# Offscreen it skips; the same binary runs under a virtual display of its
# own, once per case, since the program's start-up runs once in a process.
tolva_add_xvfb_test(guest_flow_e2e_tests_xvfb guest_flow_e2e_tests FILTER GuestFlowEndToEnd.*)
tolva_add_xvfb_test(guest_moments_e2e_tests_xvfb guest_flow_e2e_tests FILTER GuestFlowMomentsEndToEnd.*)
tolva_add_xvfb_test(guest_photo_frames_e2e_tests_xvfb guest_flow_e2e_tests FILTER GuestPhotoFramesEndToEnd.*)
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
# The program against tolva-backend as a service of its own on the network.
tolva_add_gtest(remote_service_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteServiceEndToEndTests.cpp
  LIBS tolvacore tolvatestenv)
add_dependencies(remote_service_e2e_tests tolva-backend)
target_compile_definitions(remote_service_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>")
tolva_add_xvfb_test(remote_service_e2e_tests_xvfb remote_service_e2e_tests)
add_executable(remote_session_listener ${CMAKE_CURRENT_LIST_DIR}/RemoteSessionListener.cpp)
target_link_libraries(remote_session_listener PRIVATE platform Qt6::Core)
add_dependencies(remote_service_e2e_tests remote_session_listener)
target_compile_definitions(remote_service_e2e_tests PRIVATE TOLVA_SESSION_LISTENER="$<TARGET_FILE:remote_session_listener>")
# The same with the service on another machine: two network namespaces
# joined by a veth pair, the service and the listener in one, the program
# on its display in the other; without root it is skipped.
if(TOLVA_XVFB_RUN)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/remote_service_netns.sh CONTENT [=[
#!/bin/sh
# Runs the command in namespace "kiosk" (address in TOLVA_E2E_KIOSK_HOST),
# with the service's namespace named in TOLVA_E2E_SERVICE_NETNS and its
# address in TOLVA_E2E_SERVICE_HOST. Each side's default route goes into the
# veth (the program counts itself online on an interface with the default
# route, and a second program may run on the service's side); nothing lies
# beyond it.
unshare -n true 2>/dev/null || { echo "no network namespace (needs root)"; exit @TOLVA_SKIP_RETURN_CODE@; }
service=tolva-svc-$$
kiosk=tolva-kiosk-$$
ip netns add $service && ip netns add $kiosk || { echo "cannot make named network namespaces"; exit @TOLVA_SKIP_RETURN_CODE@; }
trap 'ip netns del $service; ip netns del $kiosk' EXIT INT TERM
ip -n $service link add rs0 type veth peer name rk0 netns $kiosk &&
  ip -n $service addr add 10.78.0.1/24 dev rs0 && ip -n $service link set rs0 up && ip -n $service link set lo up &&
  ip -n $kiosk addr add 10.78.0.2/24 dev rk0 && ip -n $kiosk link set rk0 up && ip -n $kiosk link set lo up &&
  ip -n $kiosk route add default dev rk0 && ip -n $service route add default dev rs0 || exit 1
TOLVA_E2E_SERVICE_NETNS=$service TOLVA_E2E_SERVICE_HOST=10.78.0.1 TOLVA_E2E_KIOSK_HOST=10.78.0.2 ip netns exec $kiosk "$@"
]=] @ONLY)
  add_test(NAME remote_service_e2e_netns_xvfb
    COMMAND sh ${CMAKE_CURRENT_BINARY_DIR}/remote_service_netns.sh ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24"
            $<TARGET_FILE:remote_service_e2e_tests>
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/remote_service_e2e_netns_xvfb.xml)
  set_tests_properties(remote_service_e2e_netns_xvfb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
