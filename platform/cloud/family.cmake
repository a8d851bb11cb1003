# The embedded cloud store keeps its documents in SQLite.
find_package(SQLite3 REQUIRED)
list(APPEND PLATFORM_LIBS SQLite::SQLite3)
# Embedded sign-in hashes and signs with libcrypto; the backend service is
# served by cpp-httplib.
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLATFORM_CLOUD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
list(APPEND PLATFORM_LIBS OpenSSL::Crypto PkgConfig::PLATFORM_CLOUD_HTTPLIB)
