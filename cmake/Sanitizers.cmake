# AddressSanitizer + UndefinedBehaviorSanitizer for every target of the build
# (TOLVA_SANITIZE=ON, the "asan" preset). Undefined behaviour aborts the test
# instead of printing and going on, so it fails like a memory error.
set(TOLVA_SANITIZER_FLAGS
  -fsanitize=address,undefined
  -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_compile_options(${TOLVA_SANITIZER_FLAGS})
# No optimisation and line tables only: the build takes far less time, the
# reports still name file and line, and no access is optimised away.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-O0> $<$<CONFIG:RelWithDebInfo>:-g1>)
# GCC's flow analysis under the sanitizers warns of uninitialised reads in
# std::optional copies that cannot happen; the plain build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
add_link_options(${TOLVA_SANITIZER_FLAGS})

# Options for the test processes (and the children they start, which inherit
# the environment). Leaks are checked at exit; the suppressions cover only
# what the uninstrumented system libraries keep for the life of the process.
# intercept_tls_get_addr=0: see __asan_default_options in the test main.
set(TOLVA_SANITIZER_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
