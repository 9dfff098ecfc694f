#!/usr/bin/env bash
# Runs test presets and sums up what CTest recorded.
#
#   run_tests.sh PRESET [CTEST OPTION...]   runs the test preset (its JUnit file goes into its
#                                           build tree) and prints a line with its counts
#   run_tests.sh --summary PRESET...        counts the recorded results of those presets,
#                                           names each skipped test with its reason, and fails
#                                           unless every preset ran and none failed
#
# The Windows tests (preset win64) expect a display for Wine (tests/wine/wine-session). When the
# 32-bit Wine does not start, the tests of the shipped build say skipped with the reason and
# name what goes untested (tests/wine/not-run-here), and the summary says so.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

# Prints "<passed> <failed> <skipped>" for the JUnit files given, then a line per skipped test
# ("<test>: <reason>"), then a line per thing left untested ("UNTESTED: <what> (<reason>)", from
# the skipped tests' "untested: " lines). Counted case by case: the totals CTest 3.25 writes at
# the top miss tests when they run in parallel. A test is skipped when it asked for it (a skip
# return code, a GoogleTest skip) or was disabled; one that could not start (a required file
# missing) failed.
count_results() {
    python3 - "$@" <<'PY'
import sys, xml.etree.ElementTree as ElementTree

def output(case):
    return (case.findtext("system-out") or "").splitlines()

def reason(case, why):
    lines = output(case)
    for number, line in enumerate(lines):
        if line.startswith("skipped: "):          # our scripts' skip (exit code 77)
            return line[len("skipped: "):]
        if line.endswith(": Skipped") and number + 1 < len(lines):  # GTEST_SKIP()
            return lines[number + 1]
    return why

passed, failed, skipped, untested = 0, 0, [], {}
for results in sys.argv[1:]:
    for case in ElementTree.parse(results).getroot().iter("testcase"):
        status = case.get("status")
        mark = case.find("skipped")
        why = mark.get("message", "") if mark is not None else ""
        if status == "disabled":
            skipped.append((case.get("name"), "disabled"))
        elif status == "notrun" and why.startswith("SKIP_"):
            skipped.append((case.get("name"), reason(case, why)))
            for line in output(case):
                if line.startswith("untested: "):
                    untested.setdefault(line[len("untested: "):], skipped[-1][1])
        elif status == "run" and case.find("failure") is None:
            passed += 1
        else:
            failed += 1
print(passed, failed, len(skipped))
for name, why in skipped:
    print(f"{name}: {why}")
for what, why in untested.items():
    print(f"UNTESTED: {what}, was not run ({why})")
PY
}

results_of() { echo "build/$1/ctest-results.xml"; }

# Runs one test preset with the options given; its results stay in its build tree.
run_preset() {
    local preset=$1
    shift
    local results log
    results=$(results_of "$preset")
    log="$log_dir/test-$preset.log"
    rm -f "$results"
    ctest --preset "$preset" "$@" >"$log" 2>&1
    local code=$?
    if [ ! -s "$results" ]; then
        echo "== $preset: ctest wrote no results (exit $code); the end of $log:"
        tail -n 60 "$log"
        return 1
    fi
    local counts good bad left
    # All of its output first (a reader that stops early breaks its pipe); read takes line one.
    counts=$(count_results "$results")
    read -r good bad left <<<"$counts"
    echo "== $preset: $good passed, $bad failed, $left skipped"
    if [ $code -ne 0 ]; then
        echo "   ctest exited with $code; the end of $log:"
        tail -n 200 "$log"
    fi
    return $code
}

summarize() {
    local status=0 files=() preset
    for preset in "$@"; do
        if [ -s "$(results_of "$preset")" ]; then
            files+=("$(results_of "$preset")")
        else
            echo "== $preset: did not run"
            status=1
        fi
    done
    [ ${#files[@]} -gt 0 ] || return 1
    local counts passed failed skipped
    counts=$(count_results "${files[@]}")
    read -r passed failed skipped <<<"$counts"
    if [ "$skipped" -gt 0 ]; then
        echo "skipped: $skipped tests could not run here:"
        tail -n +2 <<<"$counts" | grep -v '^UNTESTED: ' | sed 's/^/  /'
    fi
    echo "tests: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || status=1
    # What a whole group of skipped tests left untested, the shipped build where its Wine does
    # not start.
    grep '^UNTESTED: ' <<<"$counts"
    return $status
}

if [ "${1:-}" = --summary ]; then
    shift
    summarize "$@"
else
    run_preset "$@"
fi
