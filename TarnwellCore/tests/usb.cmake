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
  tolva_add_fuzz_smoke(TarnwellCore_fuzz_usb_container FUZZER ${TARNWELL_FUZZ_DIR}/fuzz_usb_container
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/usb_container)
endif()
