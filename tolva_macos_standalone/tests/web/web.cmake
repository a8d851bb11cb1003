# The web page screen on QtWebEngine against pages of a loopback server, in a
# binary of its own (the only tests that load the web engine). As root the
# engine's sandbox cannot run.
tolva_add_gtest(web_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebPageScreenTests.cpp
  LIBS tolvaweb tolvatestenv loopbackhttp)
# The program's web-page module, which takes from this binary what it takes
# from the program.
add_dependencies(web_page_tests tolvawebmodule)
target_compile_definitions(web_page_tests PRIVATE TOLVA_WEB_MODULE_FILE="$<TARGET_FILE:tolvawebmodule>")
target_link_options(web_page_tests PRIVATE -Wl,--dynamic-list=${PROJECT_SOURCE_DIR}/tolva_macos_standalone/web/program-exports.list)
set_property(TEST web_page_tests APPEND PROPERTY ENVIRONMENT
  QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
# The web engine's own code deletes objects with a smaller static type, which
# the sanitizer would report as a mismatch of ours; its lasting allocations
# are not our leaks.
if(TOLVA_SANITIZE)
  set_property(TEST web_page_tests APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:new_delete_type_mismatch=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/web-lsan.supp:print_suppressions=0")
endif()
