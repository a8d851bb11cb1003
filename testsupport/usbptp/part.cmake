# The framing-neutral PTP responder: the camera's end of PTP that the USB
# pipe below and the PTP/IP simulator both drive.
add_library(ptpresponder STATIC ${CMAKE_CURRENT_LIST_DIR}/PTPResponder.cpp)
target_include_directories(ptpresponder PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(ptpresponder PUBLIC platform Qt6::Core)

# An in-process USB still-image camera: a USB pipe that frames the responder
# in containers, for the wired-camera tests and the benchmark.
add_library(usbptpsim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/USBPTPSimulatorPipe.cpp)
target_include_directories(usbptpsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(usbptpsim PUBLIC ptpresponder platform Qt6::Core)
