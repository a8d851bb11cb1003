# The backend service's routes and handlers under libFuzzer (built by the
# fuzz project of media.cmake, where the plain build makes it), for a
# bounded number of runs.
if(TARGET platform_media_fuzzers)
  set(work ${PLATFORM_FUZZ_DIR}/run-backend_routes)
  add_test(NAME platform_fuzz_backend_routes
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}/corpus' && exec '${PLATFORM_FUZZ_DIR}/fuzz_backend_routes' -runs=10000 -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=8192 -dict='${CMAKE_CURRENT_LIST_DIR}/../fuzz/backend_routes.dict' -artifact_prefix='${work}/' '${work}/corpus' '${CMAKE_CURRENT_LIST_DIR}/../fuzz/seeds/backend_routes'")
  set_tests_properties(platform_fuzz_backend_routes PROPERTIES TIMEOUT 180 LABELS fuzz)
endif()
