#!/usr/bin/env bash
# Runs test binaries many times side by side under CPU load and reports every
# failure with its output. A test that fails here has found a race.
#
#   scripts/stress.sh [-n RUNS] [-p PARALLEL] [-b BUILD_DIR] [-l LOAD] [-c CPUS] [-s] [-f GTEST_FILTER] [NAME ...]
#
#   NAME      CTest test names (regular expressions, as ctest -R takes them);
#             none: every test of the build
#   -n RUNS   runs of each test (10)
#   -p N      runs at once (the number of cores)
#   -b DIR    build folder (build; build-asan for the sanitizer build)
#   -l LOAD   stress-ng CPU workers beside the runs (the number of cores; 0: none)
#   -c CPUS   the processors the runs and the CPU workers share, as taskset -c
#             takes them (0,1: a two-core machine); all of them when not given
#   -s        the runs of one test side by side (PARALLEL copies of one
#             binary at once, the tests one after the other); else each
#             round runs every test once, PARALLEL of them at once
#   -f FILTER a gtest filter handed to every run
#
# Each run gets the environment, working folder and time-out CTest would give
# it (read from `ctest --show-only=json-v1`). Failed runs' output is kept in
# BUILD_DIR/stress/ (or $STRESS_OUT) and printed at the end, with a table of runs and failures
# by test; the exit code is 1 if any run failed.
set -uo pipefail
cd "$(dirname "$0")/.."
RUNS=10
PARALLEL=$(nproc)
BUILD_DIR=build
LOAD=$(nproc)
FILTER=""
CPUS=""
SIDE_BY_SIDE=0
while getopts "n:p:b:l:c:sf:" opt; do
  case $opt in
    n) RUNS=$OPTARG ;;
    p) PARALLEL=$OPTARG ;;
    b) BUILD_DIR=$OPTARG ;;
    l) LOAD=$OPTARG ;;
    c) CPUS=$OPTARG ;;
    s) SIDE_BY_SIDE=1 ;;
    f) FILTER=$OPTARG ;;
    *) sed -n '2,23p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "stress: $BUILD_DIR is not a configured build (run scripts/bootstrap.sh first)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "stress: python3 is needed to read CTest's test list" >&2; exit 2; }
PIN=()
if [ -n "$CPUS" ]; then
  command -v taskset >/dev/null || { echo "stress: taskset is missing (util-linux)" >&2; exit 2; }
  PIN=(taskset -c "$CPUS")
fi
if [ "$LOAD" -gt 0 ] && ! command -v stress-ng >/dev/null; then
  echo "stress: stress-ng is missing (scripts/bootstrap.sh --packages-only installs it)" >&2; exit 2
fi

OUT="${STRESS_OUT:-$BUILD_DIR/stress}"
rm -rf "$OUT"; mkdir -p "$OUT"
# One line a test: name, time-out, skip code, working folder, environment,
# command, split by the unit separator (0x1f): tabs are white space to `read`,
# so empty fields between them would collapse.
(cd "$BUILD_DIR" && ctest --show-only=json-v1) | python3 -c '
import json, shlex, sys, re
data = json.load(sys.stdin)
patterns = sys.argv[1:]
for t in data.get("tests", []):
    name = t["name"]
    if patterns and not any(re.search(p, name) for p in patterns):
        continue
    if not t.get("command"):
        continue
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    wd = props.get("WORKING_DIRECTORY", ".")
    timeout = int(float(props.get("TIMEOUT", 600)))
    skip = props.get("SKIP_RETURN_CODE", "")
    cmd = [c for c in t["command"] if not c.startswith("--gtest_output=")]
    print("\x1f".join([name, str(timeout), str(skip), wd, shlex.join(env), shlex.join(cmd)]))
' "$@" > "$OUT/tests.tsv"
count=$(wc -l < "$OUT/tests.tsv")
[ "$count" -gt 0 ] || { echo "stress: no test matches ${*:-(all)}" >&2; exit 2; }
echo "stress: $count test(s) x $RUNS run(s), $PARALLEL at once, $LOAD CPU hog(s) beside them${CPUS:+, on processors $CPUS}"

LOAD_PID=""
if [ "$LOAD" -gt 0 ]; then
  "${PIN[@]}" stress-ng --cpu "$LOAD" --timeout 4h --quiet &
  LOAD_PID=$!
fi
cleanup() { [ -n "$LOAD_PID" ] && kill "$LOAD_PID" 2>/dev/null; wait 2>/dev/null; }
trap cleanup EXIT INT TERM

# One run: run_one <line number> <run number>
run_one() {
  local line=$1 run=$2
  IFS=$'\x1f' read -r name timeout skip wd env cmd < <(sed -n "${line}p" "$OUT/tests.tsv")
  local log="$OUT/$name.$run.log"
  local filter=()
  [ -n "$FILTER" ] && filter=("--gtest_filter=$FILTER")
  local start=$SECONDS
  (cd "$wd" && eval "$PIN env $env timeout --kill-after=10 $timeout $cmd \"\${filter[@]}\"") > "$log" 2>&1
  local rc=$?
  if [ "$rc" -eq 0 ] || { [ -n "$skip" ] && [ "$rc" -eq "$skip" ]; }; then
    echo "pass $name #$run ($((SECONDS - start)) s)"
    rm -f "$log"
  else
    [ "$rc" -eq 124 ] && echo "(timed out after $timeout s)" >> "$log"
    echo "FAIL $name #$run (exit $rc, $((SECONDS - start)) s): $log"
  fi
}
export -f run_one
PIN="${PIN[*]}"
export OUT FILTER PIN

if [ "$SIDE_BY_SIDE" = 1 ]; then
  for line in $(seq 1 "$count"); do
    for run in $(seq 1 "$RUNS"); do echo "$line $run"; done
  done
else
  for run in $(seq 1 "$RUNS"); do
    for line in $(seq 1 "$count"); do echo "$line $run"; done
  done
fi | xargs -P "$PARALLEL" -n 2 bash -c 'run_one "$0" "$1"' | tee "$OUT/results.txt"

failed=$(grep -c '^FAIL' "$OUT/results.txt")
passed=$(grep -c '^pass' "$OUT/results.txt")
echo
if [ "$failed" -gt 0 ]; then
  echo "==================== failures ===================="
  for log in "$OUT"/*.log; do
    echo "---- $(basename "$log" .log)"
    grep -E '^\[  FAILED  \]|Failure|ERROR|error:|Sanitizer|timed out|Expected|Which is|Value of' "$log" | head -40
  done
fi
echo
echo "runs and failures by test:"
sed -E 's/^(pass|FAIL) ([^ ]+) #.*/\1 \2/' "$OUT/results.txt" | awk '
  { runs[$2]++; if ($1 == "FAIL") failed[$2]++ }
  END { for (t in runs) printf "  %-50s %4d runs %4d failed\n", t, runs[t], failed[t] }' | sort
echo "stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
