# An in-process USB still-image camera: the framing-neutral PTP responder and
# a USB pipe that frames it in containers, for the wired-camera tests and
# the benchmark.
add_library(usbptpsim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PTPResponder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/USBPTPSimulatorPipe.cpp)
target_include_directories(usbptpsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(usbptpsim PUBLIC platform Qt6::Core)
