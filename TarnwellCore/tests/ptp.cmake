# Tests of the PTP byte layer: data reader, PTP/IP packets and messages,
# DeviceInfo and the typed PTP model, with byte fixtures.
tolva_add_gtest(TarnwellCore_ptp_data_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PtpDataReaderTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpPacketTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpDeviceInfoTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpModelTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PtpSendTests.cpp
  LIBS TarnwellCore ptpiptransport)

# Fuzz targets of the same code, built with clang (ASan+UBSan, libFuzzer) as
# a project of their own and run for a bounded time each. They carry their
# own sanitizers; a build with the libraries' tests makes and runs them.
if(TOLVA_LIBRARY_TESTS)
  tolva_find_test_program(TARNWELL_FUZZ_CLANGXX NAMES clang++ clang++-14 PACKAGE clang FOR "the fuzz targets' runs")
endif()
if(TARNWELL_FUZZ_CLANGXX AND TOLVA_LIBRARY_TESTS)
  include(ExternalProject)
  set(TARNWELL_FUZZ_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  ExternalProject_Add(tarnwell_ptp_fuzzers
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz
    BINARY_DIR ${TARNWELL_FUZZ_DIR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TARNWELL_FUZZ_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_PREFIX_PATH=${CMAKE_PREFIX_PATH}
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=${TOLVA_FUZZ_CXX_FLAGS}" -DTOLVA_UNITY_BUILD=${TOLVA_UNITY_BUILD}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 3
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # The client target runs with a cap on any single allocation and on the
  # process's memory: a peer's bytes must not make either grow.
  set(limits_ptpip_client "-malloc_limit_mb=64 -rss_limit_mb=1024")
  foreach(target data_reader ptpip_packet device_info raw_headers cr3 ssdp_record mdns_txt wifi_qr multipart
                 ptpip_client liveview_records nikon_ptp nikon_datasets)
    tolva_add_fuzz_smoke(TarnwellCore_fuzz_${target} FUZZER ${TARNWELL_FUZZ_DIR}/fuzz_${target}
      SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/${target} OPTIONS ${limits_${target}})
  endforeach()
endif()
