# Olympus cameras over HTTP: command list and camera information, the request
# handler and the service against the Olympus simulator on 127.0.0.201 to
# .242 (any free port).
if(TARGET TarnwellCore)
  file(GLOB TARNWELL_OLYMPUS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Olympus*.cpp)
  if(TARNWELL_OLYMPUS_TEST_SOURCES)
    tolva_add_gtest(TarnwellCore_olympus_tests SOURCES ${TARNWELL_OLYMPUS_TEST_SOURCES}
      LIBS TarnwellCore Qt6::Gui olympussim camerafiles)
  endif()

  # Strings tables of the Olympus cameras, read by TWLCoreLocalizedString. The
  # lens statuses come with the Panasonic tables, the light-meter statuses with
  # the Canon ones.
  file(GLOB TARNWELL_OLYMPUS_STRINGS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Olympus/Strings/*.json)
  if(TARNWELL_OLYMPUS_STRINGS)
    qt_add_resources(TarnwellCore tarnwell_olympus_strings PREFIX /TarnwellCore/Strings
      BASE ${CMAKE_CURRENT_LIST_DIR}/../Olympus/Strings FILES ${TARNWELL_OLYMPUS_STRINGS})
  endif()
endif()

# The Olympus fuzz targets of the fuzz project (built by ptp.cmake's external
# project), each run for a bounded time.
if(TOLVA_LIBRARY_TESTS)
  tolva_find_test_program(TARNWELL_OLYMPUS_FUZZ_CLANGXX NAMES clang++ clang++-14 PACKAGE clang FOR "the fuzz targets' runs")
endif()
if(TARGET TarnwellCore AND TARNWELL_OLYMPUS_FUZZ_CLANGXX AND TOLVA_LIBRARY_TESTS)
  foreach(target olympus_xml olympus_rtp olympus_records olympus_listing)
    tolva_add_fuzz_smoke(TarnwellCore_fuzz_${target} FUZZER ${CMAKE_CURRENT_BINARY_DIR}/fuzz/fuzz_${target}
      SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/${target} OPTIONS -malloc_limit_mb=128 -rss_limit_mb=1024)
  endforeach()
endif()
