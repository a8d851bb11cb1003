# The Canon EOS camera simulator (PTP/IP with Canon's extensions) and its
# UPnP description server, and generated shot files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TWL_CANONSIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(canonsim STATIC ${CMAKE_CURRENT_LIST_DIR}/CanonCameraSimulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CanonDescriptionServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CanonShotFiles.cpp)
target_link_libraries(canonsim PUBLIC ptpipsim Qt6::Gui PRIVATE mediaclips PkgConfig::TWL_CANONSIM_HTTPLIB)
