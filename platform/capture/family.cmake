# The capture device model: its own devices, sessions and outputs, with the
# synthetic camera and real webcams through QtMultimedia; movie output writes
# through platform/media.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
list(APPEND PLATFORM_LIBS Qt6::Gui Qt6::Multimedia)
