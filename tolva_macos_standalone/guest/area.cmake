# Phone numbers: parsing, as-you-type formatting and validity (libphonenumber,
# which ships neither a CMake package nor a pkg-config file).
find_path(TOLVA_PHONENUMBER_INCLUDE_DIR phonenumbers/phonenumberutil.h REQUIRED)
find_library(TOLVA_PHONENUMBER_LIBRARY phonenumber REQUIRED)
list(APPEND TOLVA_LIBS ${TOLVA_PHONENUMBER_LIBRARY})
# Its number records are protocol-buffer messages: the program links the
# protobuf runtime itself (the sanitizer build's linker wants it named).
find_library(TOLVA_PROTOBUF_LIBRARY protobuf REQUIRED)
list(APPEND TOLVA_LIBS ${TOLVA_PROTOBUF_LIBRARY})
