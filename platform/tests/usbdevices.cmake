# The USB camera-device model against the in-process USB camera simulator:
# its own transaction ids, data phases, cancelling on the wire, short and
# oversized answers, unplugging; the browser and its authorisation.
tolva_add_gtest(platform_usb_device_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbDeviceTests.cpp
  LIBS platform usbptpsim)

# The libusb pipe and browser on a umockdev testbed: the binary runs under
# umockdev-wrapper.
if(TOLVA_LIBRARY_TESTS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PLATFORM_TEST_UMOCKDEV IMPORTED_TARGET umockdev-1.0)
  if(NOT PLATFORM_TEST_UMOCKDEV_FOUND)
    message(FATAL_ERROR "the libusb tests need umockdev-1.0: install the Debian package libumockdev-dev "
                        "(scripts/bootstrap.sh does)")
  endif()
  tolva_find_test_program(UMOCKDEV_WRAPPER NAMES umockdev-wrapper PACKAGE umockdev FOR "the libusb tests")
  add_executable(platform_usb_libusb_tests ${CMAKE_CURRENT_LIST_DIR}/UsbLibusbTests.cpp)
  target_link_libraries(platform_usb_libusb_tests PRIVATE testmain platform usbptpsim PkgConfig::PLATFORM_TEST_UMOCKDEV
    GTest::gtest)
  add_test(NAME platform_usb_libusb_tests
    COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:platform_usb_libusb_tests>
            --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/platform_usb_libusb_tests.xml)
  # The wrapper preloads its library ahead of the sanitizer runtime.
  set(environment QT_QPA_PLATFORM=offscreen ${TOLVA_SANITIZER_TEST_ENVIRONMENT})
  if(TOLVA_SANITIZE)
    list(APPEND environment
      "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:verify_asan_link_order=0")
  endif()
  set_tests_properties(platform_usb_libusb_tests PROPERTIES TIMEOUT 120
    SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
    ENVIRONMENT "${environment}")
endif()
