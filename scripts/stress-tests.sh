#!/usr/bin/env bash
# Stress: runs CI's test passes (scripts/test.sh, then scripts/test-sanitizers.sh asan) N
# times, every second run with one busy loop per core beside it, and reports each run and the
# slowest tests: scripts/stress-tests.sh N
# Every run is made whatever the one before gave; the exit status is 0 only when all passed.
# STRESS_CTEST_ARGS (split at spaces) is added to every ctest command of both passes, e.g.
# STRESS_CTEST_ARGS='-R MapMode' for a quick look. Logs go to STRESS_LOG_DIR, or a fresh
# folder under TMPDIR; the script names it.
set -uo pipefail

runs=${1:-}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N   (N runs; STRESS_CTEST_ARGS adds ctest arguments, STRESS_LOG_DIR keeps the logs)" >&2
  exit 2
fi
cd "$(dirname "$0")/.." || exit 2
logs=${STRESS_LOG_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-stress.XXXXXX")}
mkdir -p "$logs"
cores=$(nproc)
echo "stress: $runs runs of scripts/test.sh and scripts/test-sanitizers.sh asan; logs in $logs"

# The scripts call ctest by name, and test-sanitizers.sh takes no arguments for it: a ctest
# first on PATH adds the extra arguments for both.
if [ -n "${STRESS_CTEST_ARGS:-}" ]; then
  real_ctest=$(command -v ctest) || { echo "stress: ctest not found" >&2; exit 2; }
  mkdir -p "$logs/bin"
  {
    echo '#!/bin/sh'
    echo '# Made by stress-tests.sh: the real ctest, with STRESS_CTEST_ARGS after the arguments it is given,'
    echo '# split at spaces and never taken for file patterns.'
    echo 'set -f'
    # shellcheck disable=SC2016 # expanded by the shim, when it runs
    printf 'exec %q "$@" $STRESS_CTEST_ARGS\n' "$real_ctest"
  } > "$logs/bin/ctest"
  chmod +x "$logs/bin/ctest"
  export PATH="$logs/bin:$PATH" STRESS_CTEST_ARGS
  echo "stress: ctest gets $STRESS_CTEST_ARGS"
fi

# The busy loops of a loaded run, ended after it, and on any way out of the script.
load=()
stop_load() {
  if [ ${#load[@]} -gt 0 ]; then
    kill "${load[@]}" 2>/dev/null
    wait "${load[@]}" 2>/dev/null
  fi
  load=()
}
trap stop_load EXIT
trap 'stop_load; echo "stress: interrupted; logs in $logs" >&2; exit 130' INT TERM
start_load() {
  for ((i = 0; i < cores; ++i)); do
    (while :; do :; done) &
    load+=($!)
  done
}

# The tests a ctest log lists as failed, on one line; or, when its tests did not run to
# the end, the log's first error line (a build that failed, say).
failed_tests() {
  local failed
  failed=$(sed -nE '/The following tests FAILED:/,$ s/^[[:space:]]+[0-9]+ - (.*) \(([^)]*)\)$/\1 (\2)/p' "$1" |
    paste -sd ',' - | sed 's/,/, /g')
  if [ -n "$failed" ]; then
    echo "$failed"
  else
    echo "no test failed, but: $(grep -m1 -E 'error|Error|ERROR' "$1" | cut -c1-160)"
  fi
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

passes=("test|scripts/test.sh" "asan|scripts/test-sanitizers.sh asan")
all_passed=1
summary=()
for ((run = 1; run <= runs; ++run)); do
  loaded=$((run % 2 == 0))
  label="run $run/$runs, $([ $loaded = 1 ] && echo "loaded ($cores busy loops)" || echo unloaded)"
  echo "stress: $label ..."
  [ $loaded = 1 ] && start_load
  run_start=$(date +%s)
  verdict=passed
  details=()
  for pass in "${passes[@]}"; do
    name=${pass%%|*}
    log=$(printf '%s/run-%02d-%s.log' "$logs" "$run" "$name")
    pass_start=$(date +%s)
    # shellcheck disable=SC2086 # the pass's command and its argument
    bash ${pass#*|} > "$log" 2>&1 < /dev/null
    status=$?
    took=$(minutes $(($(date +%s) - pass_start)))
    if [ $status = 0 ]; then
      details+=("$name passed in $took")
    else
      verdict=FAILED
      failed=$(failed_tests "$log")
      details+=("$name FAILED in $took (status $status): $failed")
    fi
  done
  stop_load
  [ $verdict = passed ] || all_passed=0
  line="$label: $verdict in $(minutes $(($(date +%s) - run_start)))"
  for d in "${details[@]}"; do line+=$'\n'"    $d"; done
  echo "$line"
  summary+=("$line")
done

echo
echo "stress: all runs"
printf '%s\n' "${summary[@]}"
echo
echo "stress: the ten slowest tests over all runs (seconds, result, pass and run, name)"
for log in "$logs"/run-*.log; do
  [ -e "$log" ] || continue
  where=$(basename "$log" .log)
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: (.*[^ .]) *\.+ *(\*\*\*)?(.*[^ ]) +([0-9.]+) sec$/\4\t\3\t'"$where"'\t\1/p' "$log"
done | sort -t $'\t' -k1,1 -rn | head -n 10 | awk -F '\t' '{ printf "  %8.2f  %-8s %-13s %s\n", $1, $2, $3, $4 }'
echo
echo "stress: logs in $logs"
if [ $all_passed = 1 ]; then
  echo "stress: every run passed"
  exit 0
fi
echo "stress: some runs FAILED"
exit 1
