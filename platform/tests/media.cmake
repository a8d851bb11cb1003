# Movies over FFmpeg: writer, reader, compositions and export jobs on small
# generated clips.
tolva_add_gtest(platform_media_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaTests.cpp
  LIBS platform mediaclips)

# Fuzz target of the movie reader, built with clang (ASan+UBSan, libFuzzer)
# as a project of its own and run for a bounded time. It carries its own
# sanitizers; a build with the libraries' tests makes and runs it.
if(TOLVA_LIBRARY_TESTS)
  tolva_find_test_program(PLATFORM_FUZZ_CLANGXX NAMES clang++ clang++-14 PACKAGE clang FOR "the fuzz targets' runs")
endif()
if(PLATFORM_FUZZ_CLANGXX AND TOLVA_LIBRARY_TESTS)
  include(ExternalProject)
  set(PLATFORM_FUZZ_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  ExternalProject_Add(platform_media_fuzzers
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz
    BINARY_DIR ${PLATFORM_FUZZ_DIR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${PLATFORM_FUZZ_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=${TOLVA_FUZZ_CXX_FLAGS}" -DTOLVA_UNITY_BUILD=${TOLVA_UNITY_BUILD}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  tolva_add_fuzz_smoke(platform_fuzz_movie_reader FUZZER ${PLATFORM_FUZZ_DIR}/fuzz_movie_reader
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/movie_reader OPTIONS -rss_limit_mb=2048 -max_len=65536)
endif()
