# Fujifilm cameras over PTP/IP: codes and values, and the transport, device,
# discovery and live view against the Fujifilm profile of the PTP/IP
# simulator on addresses of the test process of its own (the camera's fixed
# ports 55740 and 55742).
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_FUJI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Fuji*.cpp)
  tolva_add_gtest(TarnwellCore_fuji_tests SOURCES ${TARNWELL_FUJI_TEST_SOURCES}
    LIBS TarnwellCore Qt6::Gui fujisim)
endif()

# The Fujifilm fuzz targets of the fuzz project (built by ptp.cmake's external
# project), each run for a bounded time.
if(TOLVA_LIBRARY_TESTS)
  tolva_find_test_program(TARNWELL_FUJI_FUZZ_CLANGXX NAMES clang++ clang++-14 PACKAGE clang FOR "the fuzz targets' runs")
endif()
if(TARGET TarnwellCore AND TARNWELL_FUJI_FUZZ_CLANGXX AND TOLVA_LIBRARY_TESTS)
  foreach(target fuji_ptp fuji_liveview_packets)
    tolva_add_fuzz_smoke(TarnwellCore_fuzz_${target} FUZZER ${CMAKE_CURRENT_BINARY_DIR}/fuzz/fuzz_${target}
      SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/${target} OPTIONS -malloc_limit_mb=64 -rss_limit_mb=1024)
  endforeach()
endif()

# Strings tables of the Fujifilm cameras, read by TWLCoreLocalizedString.
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_FUJI_STRINGS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Fuji/Strings/*.json)
  qt_add_resources(TarnwellCore tarnwell_fuji_strings PREFIX /TarnwellCore/Strings
    BASE ${CMAKE_CURRENT_LIST_DIR}/../Fuji/Strings FILES ${TARNWELL_FUJI_STRINGS})
endif()
