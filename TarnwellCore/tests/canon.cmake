# Canon cameras: PTP/IP transport, PTP device and event polling, model rules,
# code tables and values, against the Canon simulator on 127.0.0.121-129.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TWL_CANON_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(TARGET TarnwellCore)
  tolva_add_gtest(TarnwellCore_canon_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/CanonTransportTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonDeviceTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonTableTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonValueTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonCameraTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonDiscoveryTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonCardTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonShootingTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonLiveViewTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonVideoTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CanonPowerShotTests.cpp
    LIBS TarnwellCore canonsim Qt6::Gui PkgConfig::TWL_CANON_TEST_HTTPLIB OWN_NETWORK)
endif()

# The Canon fuzz targets of the fuzz project (built by ptp.cmake's external
# project), each run for a bounded time.
if(TOLVA_LIBRARY_TESTS)
  tolva_find_test_program(TARNWELL_CANON_FUZZ_CLANGXX NAMES clang++ clang++-14 PACKAGE clang FOR "the fuzz targets' runs")
endif()
if(TARGET TarnwellCore AND TARNWELL_CANON_FUZZ_CLANGXX AND TOLVA_LIBRARY_TESTS)
  foreach(target canon_events canon_ae_result canon_movie_formats canon_evf canon_object_info canon_object_events
                 canon_powershot_xml)
    tolva_add_fuzz_smoke(TarnwellCore_fuzz_${target} FUZZER ${CMAKE_CURRENT_BINARY_DIR}/fuzz/fuzz_${target}
      SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/${target} OPTIONS -malloc_limit_mb=64)
  endforeach()
endif()
