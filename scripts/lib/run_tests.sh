#!/usr/bin/env bash
# Runs the test presets named as arguments and ends with one line adding them up. The Windows
# tests expect a prepared Wine session (scripts/lib/wine-session runs this). When
# VANTRELLE_WIN32_UNTESTED holds a reason, the tests that start the 32-bit program (label
# wine32) are left out and the summary says that the shipped build went untested.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

passed=0
failed=0
status=0
for preset in "$@"; do
    echo "== $preset"
    leave_out=()
    if [ "$preset" = win32 ] && [ -n "${VANTRELLE_WIN32_UNTESTED:-}" ]; then
        leave_out=(--label-exclude wine32)
    fi
    output=$(ctest --preset "$preset" "${leave_out[@]}" 2>&1)
    code=$?
    echo "$output" | grep -E '(Passed|Failed|\*\*\*|Not Run|Skipped|Exception|Timeout)' |
        grep -vE '^\s*[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^\s*Start +[0-9]+:' || true
    if [ $code -ne 0 ]; then
        echo "$output" | tail -n 200
        status=1
    fi
    line=$(echo "$output" | grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n 1)
    if [ -z "$line" ]; then
        echo "error: ctest --preset $preset printed no summary" >&2
        status=1
        continue
    fi
    echo "$line"
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.*, ([0-9]+) tests? failed.*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
done

[ $((passed + failed)) -eq 0 ] && status=1
echo "tests: $passed passed, $failed failed"
if [ -n "${VANTRELLE_WIN32_UNTESTED:-}" ]; then
    echo "UNTESTED: the shipped build, build/win32/Vantrelle.exe, was not run" \
        "($VANTRELLE_WIN32_UNTESTED)"
fi
exit $status
