# Wine for the tests and the benchmark: the one place that installs the 32-bit Wine, registers
# the emulator its loader runs under, and prepares a prefix on a display. Sourced, not run;
# ensure_wine32 needs scripts/lib/common.sh sourced first. tests/wine/wine-session and tests/wine/wine-run are
# the entry points of the rest.

wine64_loader=/usr/lib/wine/wine64
wine32_loader=/usr/lib/wine/wine
wine32_packages=(qemu-user-static wine wine64 wine32:i386 wine32-preloader:i386)

# The environment every Wine start of a run shares: the prefix (VANTRELLE_WINEPREFIX, else
# build/wineprefix of this tree), no debug output, no prompts to install .NET or HTML runtimes,
# and UTF-8 for names outside ASCII.
wine_environment() {
    local tree
    tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    export WINEPREFIX="${WINEPREFIX:-${VANTRELLE_WINEPREFIX:-$tree/build/wineprefix}}"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
    export LC_ALL="${LC_ALL:-C.UTF-8}"
}

# The cross compilers, Wine and the tools the Windows tests use, in one install beside the
# native build. The shipped build is a 32-bit program: without the emulation of Wine's 32-bit
# loader everything else still runs, and the summary says that the shipped build went untested.
windows_packages=(g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64 wine64 xvfb xauth icoutils
    python3-pefile zip)
install_windows_tools() {
    [ "$(id -u)" -ne 0 ] || add_i386_architecture
    # One install for all; if the 32-bit Wine packages are what fails, the rest goes in alone.
    ensure_packages "${windows_packages[@]}" "${wine32_packages[@]}" 2>/dev/null ||
        ensure_packages "${windows_packages[@]}" || return 1
    rm -f "$log_dir/wine32-problem"
    if ! ensure_wine32; then
        echo "warning: the 32-bit Wine cannot be set up: $wine32_problem" >&2
        echo "$wine32_problem" >"$log_dir/wine32-problem"
    fi
}

# --- the 32-bit Wine (the shipped build is a 32-bit program) --------------------------------
# This kernel runs no 32-bit ELF program, so Wine's 32-bit loader runs under qemu's user-mode
# emulation. Each step checks before it changes anything: a second run changes nothing.
# Sets wine32_problem to the reason when the emulation cannot be set up and returns 1.
wine32_problem=""

ensure_wine32() {
    wine32_problem=""
    if [ "$(id -u)" -ne 0 ]; then
        wine32_usable && return 0
        wine32_problem="setting up the 32-bit Wine needs root"
        return 1
    fi
    add_i386_architecture
    # The preloader is only suggested by wine32, and without it every 32-bit start spins for
    # over a minute: it is named here on purpose.
    ensure_packages "${wine32_packages[@]}" || {
        wine32_problem="the 32-bit Wine packages could not be installed"
        return 1
    }
    register_qemu_i386 || return 1
    patch_wine32_preloader || return 1
    wine32_usable || {
        wine32_problem="$wine32_loader does not start under the emulator"
        return 1
    }
}

# Lets apt install i386 packages (root only); the next install fetches the package lists again.
add_i386_architecture() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
}

# Whether the 32-bit loader starts (it is a 32-bit ELF program, so this needs the emulator).
wine32_usable() {
    [ -x "$wine32_loader" ] && timeout 120 "$wine32_loader" --version >/dev/null 2>&1
}

# binfmt_misc: 32-bit ELF programs go to qemu. F opens the interpreter at registration, so the
# entry works in every mount namespace; the entry is machine-wide and gone after a reboot.
register_qemu_i386() {
    local misc=/proc/sys/fs/binfmt_misc
    local interpreter=/usr/libexec/qemu-binfmt/i386-binfmt-P
    if ! mountpoint -q "$misc" && ! mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null; then
        wine32_problem="binfmt_misc cannot be mounted here"
        return 1
    fi
    [ -e "$misc/qemu-i386" ] && return 0
    # The name ending in -binfmt-P tells qemu that the kernel hands it the program's own
    # argv[0] (flag P). Some qemu packages ship no such name for i386 on x86 machines.
    if [ ! -x "$interpreter" ]; then
        interpreter=/usr/local/libexec/qemu-binfmt/i386-binfmt-P
        if [ ! -x "$interpreter" ]; then
            if [ ! -x /usr/bin/qemu-i386-static ]; then
                wine32_problem="qemu-i386-static is missing"
                return 1
            fi
            mkdir -p "$(dirname "$interpreter")"
            ln -sf /usr/bin/qemu-i386-static "$interpreter"
        fi
    fi
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    # Another run may register it at the same moment; what counts is that it is there.
    echo ":qemu-i386:M::$magic:$mask:$interpreter:OPF" >"$misc/register" 2>/dev/null || true
    [ -e "$misc/qemu-i386" ] || {
        wine32_problem="the qemu-i386 binfmt_misc entry could not be registered"
        return 1
    }
}

# The 32-bit preloader's first loadable program header (a note at 0x08048000) makes qemu
# reserve most of the 32-bit address space, leaving programs about 110 MB of heap. That header
# becomes PT_NULL; the package's original is kept aside by dpkg-divert, so upgrades and
# removal leave the patched file alone.
patch_wine32_preloader() {
    local preloader=/usr/lib/wine/wine-preloader.static
    local type vaddr
    type=$(od -A n -t x1 -j 52 -N 4 "$preloader" | tr -d ' \n')
    vaddr=$(od -A n -t x1 -j 60 -N 4 "$preloader" | tr -d ' \n')
    [ "$type" = 00000000 ] && [ "$vaddr" = 00800408 ] && return 0  # patched already
    if [ "$type" != 01000000 ] || [ "$vaddr" != 00800408 ]; then
        wine32_problem="$preloader: unexpected first program header (type $type, address $vaddr)"
        return 1
    fi
    if ! dpkg-divert --list "$preloader" | grep -q .; then
        dpkg-divert --local --rename --add "$preloader" >/dev/null
        cp -p "$preloader.distrib" "$preloader"
    fi
    printf '\0\0\0\0' | dd of="$preloader" bs=1 seek=52 count=4 conv=notrunc status=none
}

# --- the prefix -------------------------------------------------------------------------------
# Prepares $WINEPREFIX on the display in DISPLAY, once; later calls only check. The prefix is
# made after the 32-bit Wine is installed (an older one has an empty syswow64, and no 32-bit
# program starts in it), with the display there (a session started without one keeps running
# a few seconds, and programs started into it meanwhile can create no window), and with
# unmanaged windows: the test display has no window manager, and Wine, taking a managed window
# down, waits two seconds for one to confirm. A test run prepares it in one test that the
# others require (the CTest fixture wine_prefix), so no two preparations ever meet.
wine_prepare_prefix() {
    wine_environment
    mkdir -p "$(dirname "$WINEPREFIX")"
    make_wine_prefix
}

# Starts the Wine server of the session and its services, which then serve every program of
# the session (tests/wine/wine-session ends them). Their output goes to a log: started by the
# first test instead, they would keep that test's output pipe open after it ended.
wine_start_services() {
    local log
    log="$(dirname "$WINEPREFIX")/wineserver.log"
    # A server already running for the prefix serves as well; wineserver then refuses to start.
    wineserver -p </dev/null >>"$log" 2>&1 || true
    "$wine64_loader" wineboot </dev/null >>"$log" 2>&1
}

make_wine_prefix() {
    local stamp="$WINEPREFIX/.vantrelle-prepared"
    local syswow64_kernel="$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll"
    if [ -f "$stamp" ]; then
        # Made before the 32-bit Wine was installed: made again.
        if [ -x "$wine32_loader" ] && [ ! -f "$syswow64_kernel" ]; then
            rm -rf "$WINEPREFIX"
        else
            return 0
        fi
    fi
    if [ -z "${DISPLAY:-}" ]; then
        echo "error: the Wine prefix is prepared on a display, and DISPLAY is not set" >&2
        return 1
    fi
    {
        "$wine64_loader" wineboot -i &&
            "$wine64_loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f &&
            wineserver -w
    } >>"$(dirname "$WINEPREFIX")/wineprefix.log" 2>&1 || {
        echo "error: preparing the Wine prefix $WINEPREFIX failed; see" \
            "$(dirname "$WINEPREFIX")/wineprefix.log" >&2
        return 1
    }
    touch "$stamp"
}
