# Sony HTTP (JSON-RPC) cameras: requests, model names, the discovered device
# and the camera against the Sony HTTP simulator on 127.0.0.131 to .139.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TWL_SONY_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
file(GLOB TARNWELL_SONY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Sony*.cpp)
tolva_add_gtest(TarnwellCore_sony_tests SOURCES ${TARNWELL_SONY_TEST_SOURCES}
  LIBS TarnwellCore Qt6::Gui PkgConfig::TWL_SONY_HTTPLIB sonyhttpsim sonyptpsim OWN_NETWORK)

# Fuzz targets of the Sony answer readers and the Sony PTP datasets, built by the fuzz project of the
# PTP tests (ptp.cmake) and run for a bounded time each.
if(TARGET tarnwell_ptp_fuzzers)
  foreach(target sony_api_answer sony_description sony_liveview_packets
                 sony_ptp_descriptions sony_ptp_device_info sony_ptp_liveview)
    tolva_add_fuzz_smoke(TarnwellCore_fuzz_${target} FUZZER ${TARNWELL_FUZZ_DIR}/fuzz_${target}
      SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/${target} OPTIONS -malloc_limit_mb=128 -rss_limit_mb=1024)
  endforeach()
endif()

