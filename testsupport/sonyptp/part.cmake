# The Sony PTP/IP camera: Sony's datasets written as a camera writes them,
# and a simulator on 127.0.0.N port 15740; for the Sony PTP tests, the
# kiosk's camera-bridge tests and the benchmarks.
if(TARGET TarnwellCore)
  file(GLOB SONYPTPSIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_library(sonyptpsim STATIC ${SONYPTPSIM_SOURCES})
  target_include_directories(sonyptpsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
  target_link_libraries(sonyptpsim PUBLIC TarnwellCore Qt6::Core Qt6::Network)
  if(TARGET ptpipadaptablesim)
    target_link_libraries(sonyptpsim PUBLIC ptpipadaptablesim)
  endif()
endif()
