# Device-owner authentication through PAM (libpam0g-dev).
find_library(PAM_LIBRARY pam REQUIRED)
list(APPEND PLATFORM_LIBS ${PAM_LIBRARY})
# Bluetooth LE central over QtBluetooth (qt6-connectivity-dev).
find_package(Qt6 6.4 REQUIRED COMPONENTS Bluetooth)
list(APPEND PLATFORM_LIBS Qt6::Bluetooth)
