# Canon cameras: PTP/IP transport, PTP device and event polling, model rules,
# code tables and values, against the Canon simulator on 127.0.0.121-129.
if(TARGET TarnwellCore)
  tolva_add_gtest(TarnwellCore_canon_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/CanonTransportTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonDeviceTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonTableTests.cpp
    LIBS TarnwellCore canonsim)
endif()
