#!/usr/bin/env bash
# Runs the end-to-end driver's full-disk cases with their work folder on a small file system of
# its own (a tmpfs of 24 MB, mounted on the work folder), which the cases fill up. Takes the
# driver's environment (VANTRELLE_E2E_WORK: a work folder of this test's own).
# Arguments: the Wine runner, the driver.
# Exit code 77 (skipped) when this run may not mount a file system.
set -eu
work="$VANTRELLE_E2E_WORK"
mkdir -p "$work"
if mountpoint -q "$work"; then umount "$work"; fi
if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=24m vantrelle-full-disk "$work"; then
    echo "skipped: mounting a small file system needs root and a system that allows it" >&2
    exit 77
fi
trap 'umount "$work" || umount -l "$work"' EXIT
VANTRELLE_E2E_WORK="$work" VANTRELLE_E2E_SMALL_DISK=1 \
    "$1" "$2" --gtest_filter='SplashReplaceFullDisk.*'
