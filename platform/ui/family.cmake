# Screens and controls on Qt Widgets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets DBus Quick)
# Quick: the on-screen keyboard's scene is fitted to the screen's width.
list(APPEND PLATFORM_LIBS Qt6::Gui Qt6::Widgets Qt6::DBus Qt6::Quick)
# Screens are QObjects: their headers go through moc.
file(GLOB ui_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
list(APPEND PLATFORM_SOURCES ${ui_headers})
