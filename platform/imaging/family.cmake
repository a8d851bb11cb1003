# Images: QImage and QPainter underneath.
list(APPEND PLATFORM_LIBS Qt6::Gui)
