#!/usr/bin/env bash
# Runs the test kit as a Windows machine would, under Wine: unpacks the kit's zip, starts its
# run-tests.cmd under Wine's own cmd with the Windows plan forced (VANTRELLE_TEST_PLAN=windows),
# and checks its report. The kit gets a Wine session of its own, a prefix that shares the run's
# drive C: and a display of its own, so that its message boxes meet no other test's: it is a
# machine apart, as a player's is.
#
#   run_kit_under_wine.sh KIT.zip FOLDER
#
# FOLDER is emptied and then holds the unpacked kit, the kit's prefix and the console's output.
# The run's prefix (WINEPREFIX, prepared by the fixture wine_prefix) lends its registry and its
# drive C:. The report holds: every line between its head and its summary a test's "PASS name",
# "FAIL name: where" or "SKIP name: reason" with a reason; the summary line "kit: N passed, F
# failed, S skipped", the lines' own counts, and printed last on the console as well; at least
# one case skipped for a Unix tool (the plan was forced); and the exit code 0 where nothing
# failed and 1 where something did.
set -euo pipefail
kit_zip=$(realpath "$1")
folder=$2
tree=$(cd "$(dirname "$0")/../.." && pwd)

rm -rf "$folder"
mkdir -p "$folder/kit"
folder=$(realpath "$folder")
python3 -m zipfile -e "$kit_zip" "$folder/kit"

# The kit's prefix: the run's registry, its drive C:, and Z: for the Unix root, as the run's
# prefix has them; stamped as prepared (tests/wine/wine.sh), since it is.
run_prefix=${WINEPREFIX:?the run prefix, from tests/wine/wine-session}
prefix=$folder/wineprefix
mkdir -p "$prefix/dosdevices"
cp "$run_prefix/.update-timestamp" "$run_prefix/system.reg" "$run_prefix/user.reg" \
    "$run_prefix/userdef.reg" "$run_prefix/.vantrelle-prepared" "$prefix/"
ln -s "$run_prefix/drive_c" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"

# A session of its own (a display, a Wine server), whose services start before the kit so that
# they hold no pipe of the console's.
status=0
(
    cd "$folder/kit"
    env -u DISPLAY WINEPREFIX="$prefix" VANTRELLE_TEST_PLAN=windows "$tree/tests/wine/wine-session" \
        bash -c '"$1" --prepare && "$1" cmd /c run-tests.cmd /nopause' sh "$tree/tests/wine/wine-run"
) >"$folder/console.txt" 2>&1 || status=$?

report=$folder/kit/test-report.txt
echo "== the console's end:"
tail -n 20 "$folder/console.txt"
echo "== exit code: $status"
if [ ! -f "$report" ]; then
    echo "no report: $report"
    exit 1
fi
echo "== $report:"
tr -d '\r' <"$report"

python3 - "$report" "$folder/console.txt" "$status" <<'CHECK'
import re, sys
report_path, console_path, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = open(report_path, encoding="utf-8", errors="replace").read().splitlines()
console = open(console_path, encoding="utf-8", errors="replace").read().splitlines()
problems = []
summary = re.compile(r"^kit: (\d+) passed, (\d+) failed, (\d+) skipped$")
if not lines or not summary.match(lines[-1]):
    sys.exit(f"the report does not end with the summary line: {lines[-1:]}")
passed, failed, skipped = (int(n) for n in summary.match(lines[-1]).groups())
# The head ends at the first empty line; the tests' lines follow, up to an empty line and the
# summary.
body = lines[lines.index("") + 1:-2]
counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
for line in body:
    word = line.split(" ", 1)[0]
    if word not in counts:
        problems.append(f"not a test's line: {line}")
        continue
    counts[word] += 1
    if word == "SKIP" and not re.match(r"^SKIP \S.*?: \S", line):
        problems.append(f"a skip without its reason: {line}")
    if word == "PASS" and not re.match(r"^PASS \S+", line):
        problems.append(f"a pass without its name: {line}")
if (counts["PASS"], counts["FAIL"], counts["SKIP"]) != (passed, failed, skipped):
    problems.append(f"the summary says {passed} passed, {failed} failed, {skipped} skipped; "
                    f"the lines say {counts['PASS']}, {counts['FAIL']}, {counts['SKIP']}")
shown = [line.rstrip("\r") for line in console if line.startswith("kit: ") and "passed," in line]
if shown[-1:] != [lines[-1]]:
    problems.append(f"the console's summary {shown[-1:]} is not the report's {lines[-1]!r}")
if status != (1 if failed or not passed else 0):
    problems.append(f"exit code {status} for {failed} failed and {passed} passed")
if not any(line.startswith("SKIP ") and ": needs a Unix tool: " in line for line in body):
    problems.append("no test skipped for a Unix tool: the Windows plan was not followed")
for problem in problems:
    print("kit check:", problem)
print(f"kit check: {passed} passed, {failed} failed, {skipped} skipped, exit code {status}")
sys.exit(1 if problems or failed else 0)
CHECK
