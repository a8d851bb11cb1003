# Shell services. Until the action-queue library has sources there is no
# Actions target to link.
if(NOT TARGET Actions)
  list(REMOVE_ITEM TOLVA_LIBS Actions)
endif()
# Keychain items: QtKeychain over the Secret Service.
find_package(Qt6Keychain REQUIRED)
list(APPEND TOLVA_LIBS Qt6Keychain::Qt6Keychain)
