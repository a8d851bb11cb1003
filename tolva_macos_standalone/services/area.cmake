# Keychain items: QtKeychain over the Secret Service.
find_package(Qt6Keychain REQUIRED)
list(APPEND TOLVA_LIBS Qt6Keychain::Qt6Keychain)
# The backends' configuration files of both environments, inside the program.
qt_add_resources(TOLVA_ENVIRONMENT_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/environments.qrc)
list(APPEND TOLVA_SOURCES ${TOLVA_ENVIRONMENT_RESOURCES})
