# The program's embedded resources: the customisable strings list, the bundle
# information (identifier, version, build) and the default guest background.
qt_add_resources(TOLVA_PROGRAM_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resources/tolva_resources.qrc)
list(APPEND TOLVA_SOURCES ${TOLVA_PROGRAM_RESOURCES})
