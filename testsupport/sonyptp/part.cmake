# The Sony PTP/IP camera: Sony's datasets written as a camera writes them,
# and a simulator on 127.0.0.141 to .149 (PTP/IP on 15740, descriptions on
# 64321); for the Sony PTP tests, the kiosk's camera-bridge tests and the
# benchmarks.
if(TARGET TarnwellCore AND TARGET ptpipadaptablesim)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SONYPTPSIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  file(GLOB SONYPTPSIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_library(sonyptpsim STATIC ${SONYPTPSIM_SOURCES})
  target_include_directories(sonyptpsim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
  target_link_libraries(sonyptpsim PUBLIC ptpipadaptablesim sshdserver TarnwellCore Qt6::Core Qt6::Network Qt6::Gui PkgConfig::SONYPTPSIM_HTTPLIB)
endif()
