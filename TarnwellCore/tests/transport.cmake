# PTP/IP channels and transport, the PTP device base, the camera operation
# queue and the SSH tunnel, against the loopback camera simulator and sshd.
if(TARGET TarnwellCore)
  tolva_add_gtest(TarnwellCore_transport_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/TransportQueueTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TransportPTPIPTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TransportDeviceTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TransportHostileCameraTests.cpp
    LIBS TarnwellCore ptpiptransport)
  # Starts its own sshd on loopback (as root; skips where sshd cannot run).
  tolva_add_gtest(TarnwellCore_transport_ssh_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransportSSHTests.cpp
    LIBS TarnwellCore ptpiptransport sshdserver)
endif()
