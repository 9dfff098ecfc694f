#!/usr/bin/env bash
# Runs the test presets named as arguments and ends with one line adding them up. The Windows
# tests expect a prepared Wine session (scripts/lib/wine-session runs this). When
# VANTRELLE_WIN32_UNTESTED holds a reason, the tests that start the 32-bit program (label
# wine32) are left out and the summary says that the shipped build went untested.
# The counts come from the JUnit file each test preset writes into its build tree. Given the
# times of earlier phases (VANTRELLE_PHASE_TIMES; VANTRELLE_PHASE_STARTED and
# VANTRELLE_RUN_STARTED, seconds since the epoch), it prints each phase's time and the whole
# run's before the summary.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

# Prints "<passed> <failed> <skipped>" from a CTest JUnit file.
count_results() {
    python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ElementTree
suite = ElementTree.parse(sys.argv[1]).getroot()
tests, failed, skipped = (int(suite.get(name, 0)) for name in ("tests", "failures", "skipped"))
print(tests - failed - skipped, failed, skipped)
PY
}

passed=0
failed=0
skipped=0
status=0
for preset in "$@"; do
    leave_out=()
    if [ "$preset" = win32 ] && [ -n "${VANTRELLE_WIN32_UNTESTED:-}" ]; then
        leave_out=(--label-exclude wine32)
    fi
    results="build/$preset/ctest-results.xml"
    log="$log_dir/test-$preset.log"
    rm -f "$results"
    ctest --preset "$preset" "${leave_out[@]}" >"$log" 2>&1
    code=$?
    if [ ! -s "$results" ]; then
        echo "== $preset: ctest wrote no results (exit $code); the end of $log:"
        tail -n 60 "$log"
        status=1
        continue
    fi
    read -r good bad left <<<"$(count_results "$results")"
    echo "== $preset: $good passed, $bad failed, $left skipped"
    if [ $code -ne 0 ]; then
        echo "   ctest exited with $code; the end of $log:"
        tail -n 200 "$log"
        status=1
    fi
    passed=$((passed + good))
    failed=$((failed + bad))
    skipped=$((skipped + left))
done

[ $((passed + failed)) -eq 0 ] && status=1
if [ -n "${VANTRELLE_PHASE_STARTED:-}" ]; then
    now=$(date +%s)
    echo "time: ${VANTRELLE_PHASE_TIMES:+$VANTRELLE_PHASE_TIMES, }tests $((now - VANTRELLE_PHASE_STARTED))s;" \
        "total $((now - ${VANTRELLE_RUN_STARTED:-$VANTRELLE_PHASE_STARTED}))s"
fi
[ $skipped -eq 0 ] || echo "skipped: $skipped tests could not run here (see the logs in $log_dir)"
echo "tests: $passed passed, $failed failed"
if [ -n "${VANTRELLE_WIN32_UNTESTED:-}" ]; then
    echo "UNTESTED: the shipped build, build/win32/Vantrelle.exe, was not run" \
        "($VANTRELLE_WIN32_UNTESTED)"
fi
exit $status
