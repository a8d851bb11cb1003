# Tests of the PTP byte layer: data reader, PTP/IP packets and messages,
# DeviceInfo and the typed PTP model, with byte fixtures.
tolva_add_gtest(TarnwellCore_ptp_data_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PtpDataReaderTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpPacketTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpDeviceInfoTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpModelTests.cpp
  LIBS TarnwellCore)
