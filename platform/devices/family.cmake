# Device-owner authentication through PAM (libpam0g-dev).
find_library(PAM_LIBRARY pam REQUIRED)
list(APPEND PLATFORM_LIBS ${PAM_LIBRARY})

# USB still-image cameras over libusb (libusb-1.0-0-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLATFORM_LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
list(APPEND PLATFORM_LIBS PkgConfig::PLATFORM_LIBUSB)

# Bluetooth LE central over QtBluetooth (qt6-connectivity-dev).
find_package(Qt6 6.4 REQUIRED COMPONENTS Bluetooth)
list(APPEND PLATFORM_LIBS Qt6::Bluetooth)

# Motion sensors over QtSensors (qt6-sensors-dev).
find_package(Qt6 6.4 REQUIRED COMPONENTS Sensors)
list(APPEND PLATFORM_LIBS Qt6::Sensors)
