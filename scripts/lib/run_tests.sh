#!/usr/bin/env bash
# Runs the test presets named as arguments and ends with one line adding them up. Expects a
# display (DISPLAY) for the Windows tests.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

export WINEPREFIX="${VANTRELLE_WINEPREFIX:-$repo_root/build/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Keep one Wine server for the whole run instead of one per program start.
if command -v wineserver >/dev/null; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    /usr/lib/wine/wine64 wineboot -i >"$log_dir/wineboot.log" 2>&1 || true
    # Without a window manager on the test display, Wine waits seconds for every window to be
    # withdrawn; unmanaged windows go at once.
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        >>"$log_dir/wineboot.log" 2>&1 || true
    wineserver -p 60 >/dev/null 2>&1 || true
fi

passed=0
failed=0
status=0
for preset in "$@"; do
    echo "== $preset"
    output=$(ctest --preset "$preset" 2>&1)
    code=$?
    echo "$output" | grep -E '(Passed|Failed|\*\*\*|Not Run|Skipped|Exception|Timeout)' |
        grep -vE '^\s*[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' || true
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

command -v wineserver >/dev/null && wineserver -k >/dev/null 2>&1
[ $((passed + failed)) -eq 0 ] && status=1
echo "tests: $passed passed, $failed failed"
exit $status
