# The in-app web page screen on QtWebEngine, kept out of tolvacore so that
# only the program and the web tests load the web engine.
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets WebChannel)
add_library(tolvaweb STATIC ${CMAKE_CURRENT_LIST_DIR}/WKViewController.cpp ${CMAKE_CURRENT_LIST_DIR}/WKViewController.h)
set_target_properties(tolvaweb PROPERTIES AUTOMOC ON)
target_link_libraries(tolvaweb PUBLIC tolvacore Qt6::WebEngineWidgets Qt6::WebChannel)
