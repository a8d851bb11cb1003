# The PTP/IP camera simulator and a plain PTP/IP transport that connects to
# it: for the transport, device and vendor camera tests, the kiosk's
# camera-bridge tests and the benchmarks.
add_library(ptpipsim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PTPIPBytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PTPIPCameraSimulator.cpp)
target_include_directories(ptpipsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(ptpipsim PUBLIC ptpresponder platform Qt6::Core Qt6::Network)

if(TARGET TarnwellCore)
  add_library(ptpiptransport STATIC ${CMAKE_CURRENT_LIST_DIR}/PTPIPTestTransport.cpp)
  target_link_libraries(ptpiptransport PUBLIC ptpipsim TarnwellCore)
endif()

# The simulator as a camera for the adaptable PTP camera (it writes its
# datasets with the library's own PTP writer).
if(TARGET TarnwellCore)
  add_library(ptpipadaptablesim STATIC ${CMAKE_CURRENT_LIST_DIR}/AdaptableCameraSimulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PTPIPTestDevice.cpp)
  target_link_libraries(ptpipadaptablesim PUBLIC ptpiptransport TarnwellCore Qt6::Gui)
endif()

# The Nikon camera profile of the simulator.
if(TARGET TarnwellCore)
  add_library(ptpipnikonsim STATIC ${CMAKE_CURRENT_LIST_DIR}/NikonCameraSimulator.cpp)
  target_link_libraries(ptpipnikonsim PUBLIC ptpipsim TarnwellCore)
endif()
