# Wired (USB) cameras: containers, the camera-device extension, the USB PTP
# transport, the wired device and the generic wired camera, against the
# in-process USB camera simulator.
tolva_add_gtest(TarnwellCore_usb_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/UsbContainerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsbTransportTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsbWiredDeviceTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsbGenericCameraTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsbGenericFileTests.cpp
  LIBS TarnwellCore usbptpsim)

# The container parser's fuzz target, built by the fuzz project (ptp.cmake).
if(TARGET tarnwell_ptp_fuzzers)
  set(work ${TARNWELL_FUZZ_DIR}/run-usb_container)
  add_test(NAME TarnwellCore_fuzz_usb_container
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}/corpus' && exec '${TARNWELL_FUZZ_DIR}/fuzz_usb_container' -max_total_time=10 -timeout=30 -artifact_prefix='${work}/' '${work}/corpus' '${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/usb_container'")
  set_tests_properties(TarnwellCore_fuzz_usb_container PROPERTIES TIMEOUT 120 LABELS fuzz)
endif()
