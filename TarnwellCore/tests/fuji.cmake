# Fujifilm cameras over PTP/IP: codes and values, and the transport, device,
# discovery and live view against the Fujifilm profile of the PTP/IP
# simulator on 127.0.0.151-169 (the camera's fixed ports 55740 and 55742).
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_FUJI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Fuji*.cpp)
  tolva_add_gtest(TarnwellCore_fuji_tests SOURCES ${TARNWELL_FUJI_TEST_SOURCES}
    LIBS TarnwellCore Qt6::Gui fujisim)
  # Manual discovery finds Fujifilm cameras with the real probe.
  if(TARGET TarnwellCore_discovery_tests)
    target_link_libraries(TarnwellCore_discovery_tests PRIVATE fujisim)
  endif()
endif()
