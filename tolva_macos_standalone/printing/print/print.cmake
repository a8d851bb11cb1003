# IPP printing (libcups) and the print panel (Qt's print support) as the
# module "tolva-print.so" beside the program: those libraries load when the
# program first prints, not at start. Like the face module it takes nothing
# from the program's own library, so every binary of the build can load it.
find_package(Cups REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
add_library(tolvaprintmodule MODULE ${CMAKE_CURRENT_LIST_DIR}/PrintModule.cpp ${CMAKE_CURRENT_LIST_DIR}/PrintModule.h)
set_target_properties(tolvaprintmodule PROPERTIES PREFIX "" OUTPUT_NAME tolva-print
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tolvaprintmodule PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tolvaprintmodule PRIVATE platform Cups::Cups Qt6::PrintSupport Qt6::Widgets Qt6::Gui Qt6::Core)
add_dependencies(tolvacore tolvaprintmodule)
