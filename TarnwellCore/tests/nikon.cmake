# The Nikon camera over PTP/IP: transport and pairing, device and events,
# discovery services and the probe, against the Nikon camera simulator on
# 127.0.0.141-149.
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_NIKON_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Nikon*.cpp)
  tolva_add_gtest(TarnwellCore_nikon_tests SOURCES ${TARNWELL_NIKON_TEST_SOURCES}
    LIBS TarnwellCore ptpipnikonsim)
endif()
