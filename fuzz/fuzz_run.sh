#!/usr/bin/env bash
# Fuzzes one target for FUZZ_SECONDS, else the given seconds, from its corpus folder, where new
# inputs gather. A finding fails the run and names the saved input; the fuzzer's log is kept
# beside the findings. Arguments: the fuzzer, its corpus folder, the folder for its findings,
# the seconds the build configured.
set -uo pipefail
fuzzer=$1
corpus=$2
findings=$3
seconds=${FUZZ_SECONDS:-$4}
name=$(basename "$fuzzer")
rm -rf -- "$findings"
mkdir -p -- "$corpus" "$findings"
log="$findings.log"
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log" | tail -n 1)
if ((status == 0)); then
    echo "$name: ${runs:-0} runs, no finding"
    exit 0
fi
grep -E '^(SUMMARY|==[0-9]+==ERROR|.*runtime error:|[a-z_]+_fuzzer: )' "$log" | head -n 5
found=("$findings"/*)
if [[ -e ${found[0]} ]]; then
    for input in "${found[@]}"; do
        echo "$name: finding (exit $status), input saved at $input"
    done
else
    echo "$name: fuzzer failed (exit $status) without saving an input; see $log"
fi
exit 1
