# The USB camera-device model against the in-process USB camera simulator:
# its own transaction ids, data phases, cancelling on the wire, short and
# oversized answers, unplugging; the browser and its authorisation.
tolva_add_gtest(platform_usb_device_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbDeviceTests.cpp
  LIBS platform usbptpsim)
