# The dedicated camera in the running program: a simulated camera process
# found by the program's network search, paired, and taking a guest's photo,
# on a virtual display.
tolva_add_gtest(dslr_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DslrEndToEndTests.cpp
  LIBS tolvacore tolvatestenv canonsim usbptpsim)
add_dependencies(dslr_e2e_tests camera_simulator)
target_compile_definitions(dslr_e2e_tests PRIVATE TOLVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOLVA_CAMERA_SIMULATOR="$<TARGET_FILE:camera_simulator>")
# Offscreen it skips. The run gets a network namespace of its own, with one
# interface that reaches no network, so that the search's announcements and
# the camera's fixed ports stay inside it; without root it is skipped.
find_program(TOLVA_XVFB_RUN xvfb-run)
if(TOLVA_XVFB_RUN)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/dslr_e2e_netns.sh CONTENT [=[
#!/bin/sh
# Runs the command in a new network namespace: loopback up, a veth pair whose
# both ends stay inside it, one with an address and the default route. With
# a gateway address first ("none": no gateway) the other end takes it and the
# default route goes through it, as to a camera that is its own access point.
unshare -n true 2>/dev/null || { echo "no network namespace (needs root)"; exit @TOLVA_SKIP_RETURN_CODE@; }
gateway=$1; shift
exec unshare -n sh -c 'gateway=$1; shift; ip link set lo up && ip link add e2e0 type veth peer name e2e1 &&
  ip addr add 10.77.0.2/24 dev e2e0 && ip link set e2e1 up && ip link set e2e0 up &&
  if [ "$gateway" = none ]; then ip route add default dev e2e0;
  else ip addr add "$gateway"/24 dev e2e1 && ip route add default via "$gateway" dev e2e0; fi &&
  TOLVA_E2E_NETNS=1 exec "$@"' sh "$gateway" "$@"
]=] @ONLY)
  # One run per camera profile, each in a namespace of its own.
  # Nikon, Fujifilm and Olympus are found as the kiosk's gateway.
  foreach(profile canon sonyhttp sonyptp nikon olympus fujifilm panasonic)
    if(profile STREQUAL "canon")
      set(name dslr_e2e_xvfb)
    else()
      set(name dslr_e2e_${profile}_xvfb)
    endif()
    if(profile MATCHES "^(nikon|fujifilm|olympus)$")
      set(gateway 10.77.0.1)
    else()
      set(gateway none)
    endif()
    add_test(NAME ${name}
      COMMAND sh ${CMAKE_CURRENT_BINARY_DIR}/dslr_e2e_netns.sh ${gateway} ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24"
              $<TARGET_FILE:dslr_e2e_tests> --gtest_filter=Makers/DslrEndToEnd.*/${profile}
              --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}.xml)
    set_tests_properties(${name} PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
  endforeach()
  # The camera on USB lives in the test's process and is found by the USB
  # search alone: no network namespace.
  add_test(NAME dslr_e2e_usb_xvfb
    COMMAND ${TOLVA_XVFB_RUN} -a -s "-screen 0 1366x1024x24"
            $<TARGET_FILE:dslr_e2e_tests> --gtest_filter=DslrUsbEndToEnd.*
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/dslr_e2e_usb_xvfb.xml)
  set_tests_properties(dslr_e2e_usb_xvfb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_MEDIA_BACKEND=ffmpeg;DBUS_SESSION_BUS_ADDRESS=disabled:;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
endif()
