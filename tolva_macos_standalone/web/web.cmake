# The in-app web page screen on QtWebEngine, kept out of tolvacore so that
# only the web tests and, on first use, the program load the web engine.
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets WebChannel)
set(TOLVA_WEB_LIBS Qt6::WebEngineWidgets Qt6::WebChannel)
add_library(tolvaweb_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/WKViewController.cpp ${CMAKE_CURRENT_LIST_DIR}/WKViewController.h
  ${CMAKE_CURRENT_LIST_DIR}/WebPageModule.cpp)
set_target_properties(tolvaweb_objects PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
target_include_directories(tolvaweb_objects PRIVATE $<TARGET_PROPERTY:tolvacore,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(tolvaweb_objects PRIVATE ${TOLVA_WEB_LIBS} platform Qt6::Widgets)

# The screen linked in: the tests that open web pages.
add_library(tolvaweb STATIC $<TARGET_OBJECTS:tolvaweb_objects>)
target_link_libraries(tolvaweb PUBLIC tolvacore ${TOLVA_WEB_LIBS})

# The screen as the program's module, "tolva-web.so" beside it. What it needs
# of the program's own library it takes from the program, which exports
# those functions (web/program-exports.list; checked after each link).
add_library(tolvawebmodule MODULE $<TARGET_OBJECTS:tolvaweb_objects>)
set_target_properties(tolvawebmodule PROPERTIES PREFIX "" OUTPUT_NAME tolva-web
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(tolvawebmodule PRIVATE ${TOLVA_WEB_LIBS} platform Qt6::Widgets Qt6::Gui Qt6::Core)
