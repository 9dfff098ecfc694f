#!/usr/bin/env bash
# Runs test presets and adds up what they did.
#
#   run_tests.sh PRESET...            runs each test preset, prints a line for each and keeps
#                                     its counts in build/logs/results-PRESET
#   run_tests.sh --side-by-side PRESET...
#                                     the same, with the presets running at the same time
#   run_tests.sh --summary PRESET...  adds up the kept counts of those presets, prints the
#                                     summary and fails unless every preset ran and passed
#
# The Windows tests expect a prepared Wine session (tests/wine/wine-session). When
# VANTRELLE_WIN32_UNTESTED holds a reason, the tests that start the 32-bit program (label
# wine32) are left out and the summary says that the shipped build went untested.
# The counts come from the JUnit file each test preset writes into its build tree.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

# Prints "<passed> <failed> <skipped>" from a CTest JUnit file, counted case by case: the
# totals CTest 3.25 writes at the top miss tests when they run in parallel.
count_results() {
    python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ElementTree
passed = failed = skipped = 0
for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("failure") is not None or case.get("status") == "fail":
        failed += 1
    elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
        skipped += 1
    else:
        passed += 1
print(passed, failed, skipped)
PY
}

# Runs one test preset; its counts and whether it passed go to its results file as
# "<passed> <failed> <skipped> <status>".
run_preset() {
    local preset=$1
    local options=()
    case "$preset" in
        # The Linux tests are processes of their own in folders of their own: as many at a
        # time as there are processors. The tests under Wine share one display, one at a time.
        native | asan | fuzz) options=(--parallel "$(nproc)") ;;
    esac
    if [ "$preset" = win32 ] && [ -n "${VANTRELLE_WIN32_UNTESTED:-}" ]; then
        options+=(--label-exclude wine32)
    fi
    local results="build/$preset/ctest-results.xml"
    local log="$log_dir/test-$preset.log"
    local kept="$log_dir/results-$preset"
    rm -f "$results" "$kept"
    ctest --preset "$preset" "${options[@]}" >"$log" 2>&1
    local code=$?
    if [ ! -s "$results" ]; then
        echo "== $preset: ctest wrote no results (exit $code); the end of $log:"
        tail -n 60 "$log"
        echo "0 0 0 1" >"$kept"
        return
    fi
    local good bad left
    read -r good bad left <<<"$(count_results "$results")"
    echo "== $preset: $good passed, $bad failed, $left skipped"
    if [ $code -ne 0 ]; then
        echo "   ctest exited with $code; the end of $log:"
        tail -n 200 "$log"
    fi
    echo "$good $bad $left $((code != 0))" >"$kept"
}

summarize() {
    local passed=0 failed=0 skipped=0 status=0
    local preset good bad left code
    for preset in "$@"; do
        if ! read -r good bad left code <"$log_dir/results-$preset" 2>/dev/null; then
            echo "== $preset: did not run"
            status=1
            continue
        fi
        passed=$((passed + good))
        failed=$((failed + bad))
        skipped=$((skipped + left))
        [ "$code" -eq 0 ] || status=1
    done
    [ $((passed + failed)) -eq 0 ] && status=1
    [ $skipped -eq 0 ] || echo "skipped: $skipped tests could not run here (see the logs in $log_dir)"
    echo "tests: $passed passed, $failed failed"
    if [ -n "${VANTRELLE_WIN32_UNTESTED:-}" ]; then
        echo "UNTESTED: the shipped build, build/win32/Vantrelle.exe, was not run" \
            "($VANTRELLE_WIN32_UNTESTED)"
    fi
    return $status
}

if [ "${1:-}" = --side-by-side ]; then
    shift
    for preset in "$@"; do
        run_preset "$preset" >"$log_dir/run-$preset.out" 2>&1 &
    done
    wait
    for preset in "$@"; do
        cat "$log_dir/run-$preset.out"
    done
    exit
fi
if [ "${1:-}" = --summary ]; then
    shift
    summarize "$@"
    exit
fi
for preset in "$@"; do
    run_preset "$preset"
done
