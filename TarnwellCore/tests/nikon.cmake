# The Nikon camera over PTP/IP: transport and pairing, device and events,
# values and properties, the camera, against the Nikon camera simulator on
# 127.0.0.141-149 (any free port). Discovery has its own binary: its probes
# need the fixed PTP/IP port, so two copies of it cannot run side by side.
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_NIKON_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Nikon*.cpp)
  list(FILTER TARNWELL_NIKON_TEST_SOURCES EXCLUDE REGEX "NikonDiscoveryTests\\.cpp$")
  tolva_add_gtest(TarnwellCore_nikon_tests SOURCES ${TARNWELL_NIKON_TEST_SOURCES}
    LIBS TarnwellCore ptpipnikonsim)
  # The Avahi run makes its own daemon this process's system bus, and Qt keeps
  # one system-bus connection a process: it runs in a process of its own, from
  # a binary of its own.
  tolva_add_gtest(TarnwellCore_nikon_discovery_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/NikonDiscoveryTests.cpp
    LIBS TarnwellCore ptpipnikonsim ALONE OWN_NETWORK)
  if(TEST TarnwellCore_nikon_discovery_tests)
    set_property(TEST TarnwellCore_nikon_discovery_tests APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-NikonMDNSThroughAvahi.*")
    add_test(NAME TarnwellCore_nikon_mdns_avahi_tests COMMAND TarnwellCore_nikon_discovery_tests
      --gtest_filter=NikonMDNSThroughAvahi.*
      --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/TarnwellCore_nikon_mdns_avahi_tests.xml)
    get_test_property(TarnwellCore_nikon_discovery_tests TIMEOUT avahi_timeout)
    set_tests_properties(TarnwellCore_nikon_mdns_avahi_tests PROPERTIES TIMEOUT ${avahi_timeout}
      SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${TOLVA_SANITIZER_TEST_ENVIRONMENT}")
  endif()
endif()
