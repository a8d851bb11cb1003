# Camera discovery: SSDP records, searches and announcements, filters, the
# discovery cycle and manual discovery. The multicast cases make two network
# namespaces (need root; skipped without); manual discovery uses 127.0.0.N,
# with the Olympus simulator over HTTP and PTP/IP simulators.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TWL_DISCOVERY_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
file(GLOB TARNWELL_DISCOVERY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Discovery*.cpp)
tolva_add_gtest(TarnwellCore_discovery_tests SOURCES ${TARNWELL_DISCOVERY_TEST_SOURCES}
  LIBS TarnwellCore Qt6::DBus PkgConfig::TWL_DISCOVERY_HTTPLIB ptpipadaptablesim olympussim
       # Manual discovery finds Fujifilm cameras with the real probe.
       fujisim
  OWN_NETWORK)
