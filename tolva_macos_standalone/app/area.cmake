# Keychain items: QtKeychain over the Secret Service.
find_package(Qt6Keychain REQUIRED)
list(APPEND TOLVA_LIBS Qt6Keychain::Qt6Keychain)
