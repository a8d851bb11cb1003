# Phone numbers (libphonenumber, which ships neither a CMake package nor a
# pkg-config file) as the module "tolva-phone.so" beside the program: the
# library and its protocol-buffer runtime load when a number is first read or
# typed, not at start. Like the face module it takes nothing from the
# program's own library, so every binary of the build can load it.
find_path(TOLVA_PHONENUMBER_INCLUDE_DIR phonenumbers/phonenumberutil.h REQUIRED)
find_library(TOLVA_PHONENUMBER_LIBRARY phonenumber REQUIRED)
# Its number records are protocol-buffer messages: the module links the
# protobuf runtime itself (the sanitizer build's linker wants it named).
find_library(TOLVA_PROTOBUF_LIBRARY protobuf REQUIRED)
add_library(tolvaphonemodule MODULE ${CMAKE_CURRENT_LIST_DIR}/PhoneModule.cpp ${CMAKE_CURRENT_LIST_DIR}/PhoneModule.h)
set_target_properties(tolvaphonemodule PROPERTIES PREFIX "" OUTPUT_NAME tolva-phone
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tolvaphonemodule PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${TOLVA_PHONENUMBER_INCLUDE_DIR})
target_link_libraries(tolvaphonemodule PRIVATE ${TOLVA_PHONENUMBER_LIBRARY} ${TOLVA_PROTOBUF_LIBRARY})
add_dependencies(tolvacore tolvaphonemodule)
