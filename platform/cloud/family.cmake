# The embedded cloud store keeps its documents in SQLite.
find_package(SQLite3 REQUIRED)
list(APPEND PLATFORM_LIBS SQLite::SQLite3)
