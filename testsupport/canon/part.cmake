# The Canon EOS camera simulator (PTP/IP with Canon's extensions).
add_library(canonsim STATIC ${CMAKE_CURRENT_LIST_DIR}/CanonCameraSimulator.cpp)
target_link_libraries(canonsim PUBLIC ptpipsim)
