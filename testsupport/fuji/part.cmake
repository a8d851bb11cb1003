# The Fujifilm profile of the PTP/IP camera simulator (command connection on
# 55740) and the sender of its live-view stream (55742).
add_library(fujisim STATIC ${CMAKE_CURRENT_LIST_DIR}/FujiCameraSimulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FujiLiveViewSender.cpp)
target_link_libraries(fujisim PUBLIC ptpipsim Qt6::Network Qt6::Gui)
