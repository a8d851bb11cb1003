# The gallery upload and send actions and their rebuilding.
tolva_add_gtest(gallery_action_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryActionTests.cpp
  LIBS tolvacore tolvatestenv)
# Uploads and sends against the backend service on loopback.
tolva_add_gtest(gallery_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryLoopbackTests.cpp
  LIBS tolvacore tolvatestenv)
# The promise with real processes: the program killed and restarted while
# its uploads and sends replay against the backend service.
tolva_add_gtest(gallery_promise_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryPromiseTests.cpp
  LIBS tolvacore tolvatestenv
  TIMEOUT 900)
target_compile_definitions(gallery_promise_tests PRIVATE TOLVA_BACKEND_PATH="$<TARGET_FILE:tolva-backend>")
add_dependencies(gallery_promise_tests tolva-backend)
# The upload action's side paths against the backend service on loopback.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GALLERY_UPLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tolva_add_gtest(gallery_upload_path_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GalleryUploadPathTests.cpp
  LIBS tolvacore tolvatestenv PkgConfig::GALLERY_UPLOAD_HTTPLIB)
