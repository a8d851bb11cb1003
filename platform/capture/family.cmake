# The capture device model: its own devices, sessions and outputs, with the
# synthetic camera; movie output writes through platform/media.
list(APPEND PLATFORM_LIBS Qt6::Gui)
