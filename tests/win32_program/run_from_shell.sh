#!/bin/sh
# Starts the Windows launcher straight from a Linux shell under Wine (which hands it the show
# command 10), in a prepared game folder and from another working directory: once plainly and
# once with the switch. Checks the exit code, the started target's record and the splash.
# Arguments: the Wine runner (tests/wine/wine-run), the launcher, the stand-in target, a work folder.
set -eu
runner=$1
launcher=$2
stub=$3
work=$4

. "$(dirname "$0")/../../scripts/lib/game_folder.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A Linux path as Wine shows it: /x/y is Z:\x\y.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Waits (polling, bounded at 60 s) for a file to appear.
wait_for() {
    tries=0
    while [ ! -f "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 3000 ] && return 1
        sleep 0.02
    done
}

# case name, expected target, launcher arguments...
check() {
    name=$1
    target=$2
    shift 2
    game="$work/$name/game"
    rm -rf "${work:?}/$name"
    mkdir -p "$work/$name/elsewhere"
    make_game_folder "$game" "$stub"
    cp "$launcher" "$game/Vantrelle.exe"
    printf 'BM shell splash\r\n\032\377\000 end' >"$game/SplashScreens/shell splash.bmp"
    printf 'the old splash' >"$game/Uires/dlgsplash.bmp"

    code=0
    (cd "$work/$name/elsewhere" && "$runner" "$game/Vantrelle.exe" "$@") || code=$?
    [ "$code" -eq 0 ] || fail "$name: exit code $code"
    record="$game/$target.record"
    wait_for "$record" || fail "$name: $target did not start"
    grep -qixF "path=$(windows_path "$game/$target")" "$record" ||
        fail "$name: started from the wrong place: $(grep '^path=' "$record")"
    grep -qixF "cwd=$(windows_path "$game")" "$record" ||
        fail "$name: wrong working directory: $(grep '^cwd=' "$record")"
    grep -qxF "argc=0" "$record" ||
        fail "$name: arguments passed on: $(grep '^commandline=' "$record")"
    cmp -s "$game/SplashScreens/shell splash.bmp" "$game/Uires/dlgsplash.bmp" ||
        fail "$name: the splash was not copied"
    echo "ok: $name ($target)"
    rm -rf "${work:?}/$name"
}

check default FS9.exe
check switch FS2002.exe -FS2002
