# The embedded cloud store keeps its documents in SQLite.
find_package(SQLite3 REQUIRED)
list(APPEND PLATFORM_LIBS SQLite::SQLite3)
# Embedded sign-in hashes and signs with libcrypto; the backend service is
# served by libmicrohttpd.
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLATFORM_CLOUD_MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
# Its GnuTLS sessions carry an answer written in the middle of a body.
pkg_check_modules(PLATFORM_CLOUD_GNUTLS REQUIRED IMPORTED_TARGET gnutls)
list(APPEND PLATFORM_LIBS OpenSSL::Crypto PkgConfig::PLATFORM_CLOUD_MHD PkgConfig::PLATFORM_CLOUD_GNUTLS)
# E-mail sends go out through an SMTP relay with libcurl, loaded on the
# first send.
pkg_check_modules(PLATFORM_CLOUD_CURL REQUIRED IMPORTED_TARGET libcurl)
include(${CMAKE_CURRENT_LIST_DIR}/../foundation/LazyLibrary.cmake)
platform_lazy_library(platform_curl PkgConfig::PLATFORM_CLOUD_CURL LIBRARIES ${PLATFORM_CLOUD_CURL_LINK_LIBRARIES})
list(APPEND PLATFORM_LIBS platform_curl)
# A backend service on the network is reached over HTTPS with cpp-httplib
# and OpenSSL; the service makes its certificate with OpenSSL.
pkg_check_modules(PLATFORM_CLOUD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
list(APPEND PLATFORM_LIBS OpenSSL::SSL PkgConfig::PLATFORM_CLOUD_HTTPLIB)
