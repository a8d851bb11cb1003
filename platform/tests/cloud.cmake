tolva_add_gtest(platform_cloud_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CloudWriteTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudQueryTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudListenerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CloudAppTests.cpp
  LIBS platform)
# Embedded sign-in and tokens.
tolva_add_gtest(platform_cloud_auth_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudAuthTests.cpp
  LIBS platform)
# Object storage in a folder and its download addresses.
# Tests reach the backend service with cpp-httplib's client.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLATFORM_CLOUD_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(platform_cloud_storage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudStorageTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB)
# The backend service's gallery endpoints.
tolva_add_gtest(platform_cloud_gallery_endpoint_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudGalleryEndpointTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB)
# The gallery's count, session pages and the sharing station's page.
tolva_add_gtest(platform_cloud_gallery_list_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudGalleryListTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB)
# The backend service against hostile clients: floods, slow clients, caps.
find_package(ZLIB REQUIRED)
tolva_add_gtest(platform_cloud_service_limit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudServiceLimitTests.cpp
  LIBS platform ZLIB::ZLIB)
# A guest's session page and its files.
tolva_add_gtest(platform_cloud_session_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudSessionPageTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB)
# E-mail sends through an SMTP relay on loopback (aiosmtpd, STARTTLS), also
# across a killed service.
tolva_add_gtest(platform_cloud_mail_relay_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudMailRelayTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB
  DEFINITIONS
    TOLVA_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data"
    TOLVA_SMTP_RELAY_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/smtp_relay.py"
    TOLVA_SMTP_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data"
    TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend)
# The document store over the backend service, and the service as a
# process of its own on HTTPS.
tolva_add_gtest(platform_cloud_remote_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudRemoteStoreTests.cpp
  LIBS platform
  DEFINITIONS TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend
  OWN_NETWORK)
# Writes kept for an unreachable service across fifty kills of a child
# process that makes them (each run starts the test binary: minutes under load).
tolva_add_gtest(platform_cloud_remote_kept_writes_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudRemoteKeptWritesTests.cpp
  LIBS platform
  TIMEOUT 600
  DEFINITIONS TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend
  OWN_NETWORK)
# The service's accounts against floods, guessers and a killed service.
tolva_add_gtest(platform_cloud_account_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudAccountServiceTests.cpp
  LIBS platform
  DEFINITIONS TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend
  OWN_NETWORK)
# The same across a link that goes down for half a minute, between two
# network namespaces (skipped without root). A binary of its own: it takes
# the namespace helpers from the camera library's tests.
tolva_add_gtest(platform_cloud_remote_link_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudRemoteLinkTests.cpp
  LIBS platform ALONE)
add_dependencies(platform_cloud_remote_link_tests tolva-backend)
target_include_directories(platform_cloud_remote_link_tests PRIVATE ${PROJECT_SOURCE_DIR}/TarnwellCore/tests)
target_compile_definitions(platform_cloud_remote_link_tests PRIVATE TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>")
# Object storage and sends of kiosks on one backend service, also across a
# killed service.
tolva_add_gtest(platform_cloud_remote_storage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudRemoteStorageTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB
  DEFINITIONS TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>"
  DEPENDS tolva-backend
  OWN_NETWORK)
# Who may read, list, write and delete each collection and object path of
# the backend service, over HTTP.
tolva_add_gtest(platform_cloud_access_rules_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudAccessRulesTests.cpp
  LIBS platform PkgConfig::PLATFORM_CLOUD_TEST_HTTPLIB
  DEFINITIONS TOLVA_SEED_FILE="${PROJECT_SOURCE_DIR}/scripts/seed/seed.json")
