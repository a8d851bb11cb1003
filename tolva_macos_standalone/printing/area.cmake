# Printing: IPP printers through libcups, the print panel through Qt.
find_package(Cups REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
list(APPEND TOLVA_LIBS Cups::Cups Qt6::PrintSupport)
