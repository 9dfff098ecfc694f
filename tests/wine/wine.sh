# Wine for the tests and the benchmark: the one place that installs the 32-bit Wine, registers
# the emulator its loader runs under, and prepares a prefix on a display. Sourced, not run;
# install_windows_tools and ensure_wine32 need scripts/lib/common.sh sourced first.
# tests/wine/wine-session and tests/wine/wine-run are the entry points of the rest.

wine64_loader=/usr/lib/wine/wine64
wine32_loader=/usr/lib/wine/wine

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
# native build. The shipped build is a 32-bit program: when its Wine cannot be set up, this
# warns with the reason and succeeds, everything else still runs, and the tests of the shipped
# build are left out. Fails only when the Windows tools themselves cannot be installed.
windows_packages=(g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64 wine64 xvfb xauth icoutils
    python3-pefile zip)
install_windows_tools() {
    # One install for all; if the 32-bit Wine is what fails, the rest goes in alone, and
    # ensure_wine32 tries again and says why.
    { add_i386_architecture && ensure_packages "${windows_packages[@]}" "${wine32_packages[@]}"; } \
        2>/dev/null || ensure_packages "${windows_packages[@]}" || return 1
    if ! ensure_wine32; then
        echo "warning: the 32-bit Wine cannot be set up: $wine32_problem" >&2
    elif [ "$machine_changes_made" -eq 0 ] && ! machine_dry_run; then
        echo "32-bit Wine: in place, it $wine32_how; nothing on this machine changed"
    fi
    return 0
}

# --- the 32-bit Wine (the shipped build is a 32-bit program) --------------------------------
# Wine's 32-bit loader is a 32-bit Linux program. A desktop's kernel runs it; some virtual
# machines' kernels run no 32-bit program ("Exec format error"), and there the loader runs
# under qemu's user-mode emulation: a binfmt_misc entry sends every 32-bit program on the
# machine to qemu, and the 32-bit preloader is patched to leave the emulated program its
# memory. Those two changes are made only where the kernel needs them. Each step checks before
# it changes anything, so a second run changes nothing. The machine's files are named here, so
# a dry run can be pointed at stand-ins.
wine32_packages=(wine wine64 wine32:i386 wine32-preloader:i386)
binfmt_misc=/proc/sys/fs/binfmt_misc
wine32_preloader=/usr/lib/wine/wine-preloader.static
qemu_i386=/usr/bin/qemu-i386-static

# Set by ensure_wine32: why the 32-bit Wine cannot be set up, and how it runs once set up.
wine32_problem=""
wine32_how=""

# Sets up the 32-bit Wine; sets wine32_problem and returns 1 when it cannot.
ensure_wine32() {
    wine32_problem=""
    add_i386_architecture || {
        wine32_problem="the i386 architecture could not be added"
        return 1
    }
    # The preloader is only suggested by wine32, and without it every 32-bit start spins for
    # over a minute: it is named here on purpose.
    ensure_packages "${wine32_packages[@]}" || {
        wine32_problem="the 32-bit Wine packages could not be installed"
        return 1
    }
    if loader_needs_emulator; then
        ensure_packages qemu-user-static || {
            wine32_problem="qemu-user-static could not be installed"
            return 1
        }
        register_qemu_i386 || return 1
        patch_wine32_preloader || return 1
    fi
    machine_dry_run || wine32_usable || {
        wine32_problem="$wine32_loader does not start; it $wine32_how"
        return 1
    }
}

# Lets apt install i386 packages; the next install fetches the package lists again.
add_i386_architecture() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        machine_change "adding the i386 architecture" dpkg --add-architecture i386
    fi
}

# Whether the 32-bit loader starts. Its output counts, not its exit code: where no one runs a
# 32-bit program, timeout (like any execvp) hands the file to the shell as a script. The win64
# build's configure asks the same (tests/wine/CMakeLists.txt).
wine32_usable() {
    local version
    [ -x "$wine32_loader" ] && version=$(timeout 120 "$wine32_loader" --version 2>/dev/null) &&
        [[ $version == wine-* ]]
}

# Whether the 32-bit loader needs qemu, and why (in wine32_how). It does where this kernel runs
# no 32-bit program, and wherever an entry named qemu-i386 is registered and enabled: binfmt_misc
# is asked before the kernel's own ELF loader, so every 32-bit program then runs emulated.
# VANTRELLE_KERNEL_RUNS_I386=yes|no forces the answer (yes: no emulator, whatever is
# registered; no: the emulator), to try either set-up.
loader_needs_emulator() {
    case "${VANTRELLE_KERNEL_RUNS_I386:-}" in
    yes)
        wine32_how="runs without the emulator, as VANTRELLE_KERNEL_RUNS_I386=yes says"
        return 1
        ;;
    no)
        wine32_how="runs under qemu, as VANTRELLE_KERNEL_RUNS_I386=no says"
        return 0
        ;;
    "") ;;
    *) echo "warning: VANTRELLE_KERNEL_RUNS_I386 is yes or no; ignored:" \
        "$VANTRELLE_KERNEL_RUNS_I386" >&2 ;;
    esac
    if ! qemu_i386_registered; then
        if wine32_usable; then
            wine32_how="runs without the emulator: this kernel runs 32-bit programs"
            return 1
        fi
        wine32_how="runs under qemu: this kernel runs no 32-bit program"
        return 0
    fi
    # Through the entry the loader starts whatever the kernel can do, so that start tells
    # nothing. Only a binfmt_misc without the entry tells (see kernel_runs_i386_itself); this
    # is said so that the entry can be removed where the kernel does not need it.
    local verdict=0
    kernel_runs_i386_itself || verdict=$?
    case $verdict in
    0) wine32_how="runs under qemu through the qemu-i386 binfmt_misc entry, which this kernel"
        wine32_how+=" does not need: it runs 32-bit programs itself (docs/promises-and-machine-changes.md"
        wine32_how+=" says how to remove the entry)" ;;
    1) wine32_how="runs under qemu: this kernel runs no 32-bit program" ;;
    *) wine32_how="runs under qemu through the qemu-i386 binfmt_misc entry" ;;
    esac
    return 0
}

# Whether the entry is there and in use (it, and binfmt_misc as a whole, enabled).
qemu_i386_registered() {
    [ -f "$binfmt_misc/qemu-i386" ] && [ "$(head -n 1 "$binfmt_misc/qemu-i386")" = enabled ] &&
        [ "$(cat "$binfmt_misc/status")" = enabled ]
}

# Whether this kernel runs the loader itself, asked of a binfmt_misc with no entries: since
# Linux 6.7 a new user namespace can mount a binfmt_misc instance of its own, empty, which its
# programs use instead of the machine's. Returns 0 (yes), 1 (no), or 2 when no such instance
# can be had here (an older kernel, user namespaces not allowed).
kernel_runs_i386_itself() {
    local mount_point status=0
    mount_point=$(mktemp -d) || return 2
    unshare --user --map-root-user --mount sh -c '
        mount -t binfmt_misc binfmt_misc "$1" 2>/dev/null || exit 2
        [ "$(ls "$1" | tr "\n" " ")" = "register status " ] || exit 2
        case $(timeout 120 "$2" --version 2>/dev/null) in wine-*) exit 0 ;; esac
        exit 1' \
        sh "$mount_point" "$wine32_loader" 2>/dev/null || status=$?
    rmdir "$mount_point"
    [ "$status" -le 2 ] || status=2
    return "$status"
}

# binfmt_misc: 32-bit ELF programs go to qemu. F opens the interpreter at registration, so the
# entry works in every mount namespace; the entry is machine-wide and gone after a reboot.
register_qemu_i386() {
    if [ ! -e "$binfmt_misc/register" ] && ! mountpoint -q "$binfmt_misc"; then
        machine_change "mounting binfmt_misc on $binfmt_misc" \
            mount -t binfmt_misc binfmt_misc "$binfmt_misc" || {
            wine32_problem="binfmt_misc cannot be mounted here"
            return 1
        }
    fi
    qemu_i386_registered && return 0
    # The name ending in -binfmt-P tells qemu that the kernel hands it the program's own
    # argv[0] (flag P). Some qemu packages ship no such name for i386 on x86 machines.
    local interpreter=/usr/libexec/qemu-binfmt/i386-binfmt-P
    if [ ! -x "$interpreter" ]; then
        interpreter=/usr/local/libexec/qemu-binfmt/i386-binfmt-P
        if [ ! -x "$interpreter" ]; then
            if ! machine_dry_run && [ ! -x "$qemu_i386" ]; then
                wine32_problem="$qemu_i386 is missing"
                return 1
            fi
            if [ ! -d "${interpreter%/*}" ]; then
                machine_change "making the folder ${interpreter%/*}" mkdir -p "${interpreter%/*}" ||
                    return 1
            fi
            machine_change "linking $interpreter to $qemu_i386" ln -sf "$qemu_i386" "$interpreter" ||
                return 1
        fi
    fi
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    # Another run may register it at the same moment; what counts is that it is there.
    local entry=":qemu-i386:M::$magic:$mask:$interpreter:OPF"
    machine_change "registering qemu for 32-bit programs: the binfmt_misc entry $entry" \
        tee "$binfmt_misc/register" <<<"$entry" >/dev/null || true
    machine_dry_run || qemu_i386_registered || {
        wine32_problem="the qemu-i386 binfmt_misc entry could not be registered"
        return 1
    }
}

# The 32-bit preloader's first loadable program header (a note at 0x08048000) makes qemu
# reserve most of the 32-bit address space, leaving programs about 110 MB of heap. That header
# becomes PT_NULL; the package's original is kept aside by dpkg-divert, so upgrades and
# removal leave the patched file alone.
patch_wine32_preloader() {
    local preloader=$wine32_preloader
    local type vaddr
    type=$(od -A n -t x1 -j 52 -N 4 "$preloader" | tr -d ' \n')
    vaddr=$(od -A n -t x1 -j 60 -N 4 "$preloader" | tr -d ' \n')
    [ "$type" = 00000000 ] && [ "$vaddr" = 00800408 ] && return 0  # patched already
    if [ "$type" != 01000000 ] || [ "$vaddr" != 00800408 ]; then
        wine32_problem="$preloader: unexpected first program header (type $type, address $vaddr)"
        return 1
    fi
    if ! dpkg-divert --list "$preloader" | grep -q .; then
        {
            machine_change "keeping the package's $preloader aside as $preloader.distrib" \
                dpkg-divert --local --rename --add "$preloader" >/dev/null &&
                machine_change "copying it back to $preloader, to be patched" \
                    cp -p "$preloader.distrib" "$preloader"
        } || {
            wine32_problem="$preloader could not be diverted"
            return 1
        }
    fi
    machine_change "patching $preloader for qemu (its first program header becomes PT_NULL)" \
        dd if=/dev/zero of="$preloader" bs=1 seek=52 count=4 conv=notrunc status=none || {
        wine32_problem="$preloader could not be patched"
        return 1
    }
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
