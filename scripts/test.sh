#!/usr/bin/env bash
# The CI run: bootstrap, then the builds named in BUILDS, each with its tests.
# Prints a summary; the exit code is the verdict.
#   BUILDS          the builds to make and test, in order (default "plain asan-libs"):
#                     plain      every target: the program, the libraries, every
#                                test and a smoke run of each benchmark (build/);
#                                the libraries' own tests and fuzzers only when
#                                asan-libs, which runs them, is not in BUILDS
#                     asan-libs  AddressSanitizer + UndefinedBehaviorSanitizer,
#                                the libraries and their tests, and the fuzzers
#                                (clang projects of their own) (build-asan-libs/)
#                     asan       the same sanitizers over every target (build-asan/)
#   BUILD_DIR, ASAN_BUILD_DIR, ASAN_LIBS_BUILD_DIR   the build folders
#   JOBS            parallel compile jobs (the number of cores)
#   TEST_JOBS       tests run at once (JOBS, at least 4: they mostly wait)
#   LIGHT_BUILD     1 (default): the plain build at -O1 with line tables only;
#                   0: the compiler flags of the build type
# Extra arguments go to every ctest run.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((JOBS < 4 ? 4 : JOBS))}
BUILDS=${BUILDS:-plain asan-libs}
# The libraries' tests run once: in the sanitizer build of the libraries when
# it is made, else in the plain build (a folder configured earlier keeps its
# setting).
PLAIN_LIBRARY_TESTS=-DTOLVA_LIBRARY_TESTS=ON
case " $BUILDS " in *" asan-libs "*) PLAIN_LIBRARY_TESTS=-DTOLVA_LIBRARY_TESTS=OFF ;; esac
ASAN_LIBS_BUILD_DIR=${ASAN_LIBS_BUILD_DIR:-build-asan-libs}
# Compiler caches are shared between clones of the repository at any path.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# A compile the cache misses runs once: the key comes from the compiler's
# own list of headers (-MD, which every build here writes), not from a
# preprocessor run of its own first.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# Room for both builds' objects, so that a second run finds them all.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}

scripts/bootstrap.sh --packages-only || { echo "test.sh: bootstrap failed"; exit 1; }

summary=()
verdict=0

# The program's folders include only the folders before them.
if scripts/check-layers.sh; then
  summary+=("layers: passed")
else
  summary+=("layers: FAILED (scripts/check-layers.sh)")
  verdict=1
fi

# A build: build <label> <build dir> <configure args...>. Writes the seconds
# it took to <build dir>/.build-seconds; the exit code is the build's.
build() {
  local label=$1 dir=$2
  shift 2
  local start=$SECONDS
  rm -f "$dir/.build-seconds"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" "$@" >/dev/null || { echo "test.sh: $label: configure failed"; return 2; }
  fi
  cmake --build "$dir" -j "$JOBS" || return 1
  echo $((SECONDS - start)) >"$dir/.build-seconds"
}

# A build's tests: tests <label> <build dir>.
tests() {
  local label=$1 dir=$2
  local built
  built=$(cat "$dir/.build-seconds")
  local log
  log="$(cd "$dir" && pwd)/ctest.log"
  rm -rf "$dir/test-results"
  local start=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j "$TEST_JOBS" --timeout 600 "${EXTRA[@]}") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local tested=$((SECONDS - start))
  [ "$status" -eq 0 ] || verdict=1

  summary+=("$label: build ${built} s, tests ${tested} s, $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no test result')")
  # Binaries that failed or were skipped whole, as CTest lists them.
  while IFS= read -r line; do summary+=("  $line"); done < <(sed -n '/^The following tests \(FAILED\|did not run\):/,/^$/p' "$log" | sed '/^$/d')
  # What each failed test said of its failure, as the log's tail shows it:
  # assertion and sanitizer lines, findings, crashes and the last lines.
  while IFS= read -r line; do summary+=("  | $line"); done < <(awk '
    function flush() {
      if (name == "") return
      print "--- " name ":"
      for (i = 0; i < nkeep && i < 40; i++) print keep[i]
      start = n > 8 ? n - 8 : 0
      print "  (its last lines)"
      for (i = start; i < n; i++) print last[i % 8]
      name = ""
    }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush(); nkeep = 0; n = 0
      if ($0 ~ /\*\*\*(Failed|Timeout|Exception)/ && $0 !~ /Skipped/) { name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ \.+.*/, "", name) }
      next
    }
    /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { flush(); next }
    name != "" {
      last[n % 8] = substr($0, 1, 300); n++
      if ($0 ~ /Failure|FAILED|Sanitizer|CRASH|  #[0-9]+ |left work running|Expected|Which is|Value of|Actual|^\[walk\] .*: (blank|outside|clipped|cramped|covered|unreached|escape|close|dead end)/) keep[nkeep++] = substr($0, 1, 300)
    }
    END { flush() }' "$log")
  # Single test cases that were skipped, with their reasons.
  local skipped=0
  for xml in "$dir"/test-results/*.xml; do
    [ -f "$xml" ] || continue
    while IFS= read -r line; do
      summary+=("  skipped: $(basename "$xml" .xml): $line")
      skipped=$((skipped + 1))
    done < <(awk '
      /<testcase / && /result="skipped"/ {
        match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
        match($0, /classname="[^"]*"/); suite = substr($0, RSTART + 11, RLENGTH - 12)
        pending = suite "." name; next
      }
      pending != "" && /<skipped message="/ {
        msg = $0; sub(/.*<skipped message="/, "", msg); sub(/".*/, "", msg)
        sub(/^[^&]*&#x0A;/, "", msg); gsub(/&#x0A;/, " ", msg); gsub(/&quot;/, "\"", msg); gsub(/&apos;/, "\047", msg)
        gsub(/&lt;/, "<", msg); gsub(/&gt;/, ">", msg); gsub(/&amp;/, "\\&", msg)
        print pending " (" msg ")"; pending = ""
      }' "$xml")
  done
  summary+=("  $skipped test case(s) skipped")
}

EXTRA=("$@")
# The tests' build: lighter optimisation and line tables only, as in the
# sanitizer build. It compiles in far less time and still names file and line;
# benchmark figures come from a developer's build (scripts/bootstrap.sh).
LIGHT_FLAGS=()
if [ "${LIGHT_BUILD:-1}" = 1 ]; then
  LIGHT_FLAGS=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
fi
# The label, folder and configure arguments of build <name>, in LABEL, DIR
# and CONFIG.
describe() {
  case $1 in
    plain) LABEL="plain build ($BUILD_DIR)"; DIR=$BUILD_DIR
           CONFIG=(-G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" $PLAIN_LIBRARY_TESTS "${LIGHT_FLAGS[@]}") ;;
    asan) LABEL="sanitizer build ($ASAN_BUILD_DIR)"; DIR=$ASAN_BUILD_DIR
          CONFIG=(--preset asan -B "$ASAN_BUILD_DIR") ;;
    asan-libs) LABEL="sanitizer build of the libraries ($ASAN_LIBS_BUILD_DIR)"; DIR=$ASAN_LIBS_BUILD_DIR
               CONFIG=(--preset asan -B "$ASAN_LIBS_BUILD_DIR" -DTOLVA_PROGRAM=OFF) ;;
    *) return 1 ;;
  esac
}

names=()
for b in $BUILDS; do
  if describe "$b"; then names+=("$b"); else summary+=("unknown build \"$b\" in BUILDS"); verdict=1; fi
done

# The first build compiles in the foreground. Each later one compiles at the
# lowest priority, into its own log, while the tests of the build before it
# run: the tests mostly wait on peers, timers and child processes, and they
# take the processor first whenever they need it.
build_pid=
start_build() {
  (
    describe "$1"
    mkdir -p "$DIR"
    exec >"$DIR/build.log" 2>&1
    renice -n 19 -p "$BASHPID" >/dev/null
    build "$LABEL" "$DIR" "${CONFIG[@]}"
  ) &
  build_pid=$!
}
for i in "${!names[@]}"; do
  describe "${names[$i]}"
  if [ "$i" -eq 0 ]; then
    build "$LABEL" "$DIR" "${CONFIG[@]}"
    status=$?
  else
    wait "$build_pid"
    status=$?
    echo "==================== $LABEL: build (log: $DIR/build.log) ===================="
    if [ "$status" -eq 0 ]; then tail -n 3 "$DIR/build.log"; else cat "$DIR/build.log"; fi
  fi
  [ $((i + 1)) -lt ${#names[@]} ] && start_build "${names[$((i + 1))]}"
  if [ "$status" -ne 0 ]; then
    summary+=("$LABEL: build FAILED")
    verdict=1
    continue
  fi
  tests "$LABEL" "$DIR"
done

echo
echo "==================== summary ===================="
printf '%s\n' "${summary[@]}"
[ "$verdict" -eq 0 ] && echo "verdict: PASSED" || echo "verdict: FAILED"
exit "$verdict"
