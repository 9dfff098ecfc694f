#!/usr/bin/env bash
# Runs the end-to-end driver's cases of the unprivileged role (tests/win32_program/roles.cmake)
# as an unprivileged user. Wine lets root overwrite a read-only file (real Windows does not),
# and refuses anyone else, so only such a user shows what the launcher does with read-only
# files; and for this user a folder of mode 0555 takes no new file, as it does not for root.
# The user gets its own Wine prefix in its home (Wine refuses a prefix someone else owns),
# prepared on first use by tests/wine/wine-run, and copies of the programs; the Wine
# environment is the one tests/wine/wine.sh makes, for that prefix.
# Arguments: the role's GoogleTest filter, the driver, the stand-in target, the launcher, then
# its test variants. Passes on the role the run serves and the name of its tests
# (VANTRELLE_E2E_ROLE, VANTRELLE_E2E_TESTS).
# The account is made by the test command, as a change to the machine (ensure_e2e_account in
# scripts/lib/common.sh, which names it). Exit code 77 (skipped) when this run cannot switch to
# it or it does not exist.
set -eu
source "$(dirname "$0")/../../scripts/lib/common.sh"
user=$e2e_account
filter=$1
shift
wine_glue=$(cd "$(dirname "$0")/../wine" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: switching to the user $user needs root" >&2
    exit 77
fi
if ! id -u "$user" >/dev/null 2>&1; then
    echo "skipped: the user $user does not exist (scripts/test makes it, as root, unless" \
        "VANTRELLE_MACHINE_DRY_RUN=yes)" >&2
    exit 77
fi
# One test at a time has the user, its folders and its Wine session, which ends with each run
# (the tests hold a CTest resource lock).
home=$(getent passwd "$user" | cut -d: -f6)
run="$home/e2e"
rm -rf "$run/bin" "$run/work"
mkdir -p "$run/bin" "$run/work" "$home/.cache/vantrelle"
chown "$user:" "$home/.cache" "$home/.cache/vantrelle"
for program in "$@"; do cp "$program" "$run/bin/"; done
cp "$wine_glue/wine-session" "$wine_glue/wine-run" "$wine_glue/wine.sh" "$run/bin/"
# The run's display: the user reads a copy of its authority file.
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then cp "$XAUTHORITY" "$run/Xauthority"; fi
chown -R "$user:" "$run"

bin="$run/bin"
runuser -u "$user" -- env -i \
    HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    DISPLAY="${DISPLAY:-}" XAUTHORITY="$run/Xauthority" \
    VANTRELLE_WINEPREFIX="$home/.cache/vantrelle/wineprefix" \
    VANTRELLE_E2E_LAUNCHER="$bin/$(basename "$3")" \
    VANTRELLE_E2E_STUB="$bin/$(basename "$2")" \
    VANTRELLE_TEST_WORK="$run/work" \
    VANTRELLE_E2E_ROLE="${VANTRELLE_E2E_ROLE:-unprivileged}" \
    VANTRELLE_E2E_TESTS="${VANTRELLE_E2E_TESTS:-}" \
    "$bin/wine-session" "$bin/wine-run" "$bin/$(basename "$1")" --gtest_filter="$filter"
