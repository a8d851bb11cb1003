# The program's embedded resources: the customisable strings list and the
# bundle information (identifier, version, build).
qt_add_resources(TOLVA_STRINGS_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resources/tolva_strings.qrc)
list(APPEND TOLVA_SOURCES ${TOLVA_STRINGS_RESOURCES})
