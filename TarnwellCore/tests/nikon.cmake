# The Nikon camera over PTP/IP: transport and pairing, device and events,
# values and properties, the camera, against the Nikon camera simulator on
# 127.0.0.141-149 (any free port). Discovery has its own binary: its probes
# need the fixed PTP/IP port, so two copies of it cannot run side by side.
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_NIKON_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Nikon*.cpp)
  list(FILTER TARNWELL_NIKON_TEST_SOURCES EXCLUDE REGEX "NikonDiscoveryTests\\.cpp$")
  tolva_add_gtest(TarnwellCore_nikon_tests SOURCES ${TARNWELL_NIKON_TEST_SOURCES}
    LIBS TarnwellCore ptpipnikonsim)
  tolva_add_gtest(TarnwellCore_nikon_discovery_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/NikonDiscoveryTests.cpp
    LIBS TarnwellCore ptpipnikonsim)
endif()
