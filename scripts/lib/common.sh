# Shared by the scripts: installing what is missing, changing the machine only through one
# function that says so, and running steps quietly. Sourced, not run.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
log_dir="$repo_root/build/logs"
mkdir -p "$log_dir"

# --- changes to the machine --------------------------------------------------------------------
# Everything outside the tree that a script changes (packages, the i386 architecture, the
# 32-bit Wine's emulation, the test account) goes through machine_change, which announces it on the output the
# command was started with, even from a step whose own output goes to a log, and records it in
# build/logs/machine-changes.log. docs/promises-and-machine-changes.md says how to undo each kind of change.
if [ -z "${machine_notices:-}" ]; then
    exec {machine_notices}>&1
fi
# How many changes this shell has made (a set-up that made none can say so).
machine_changes_made=0

# Under VANTRELLE_MACHINE_DRY_RUN=yes a change is announced and not made.
machine_dry_run() {
    [ "${VANTRELLE_MACHINE_DRY_RUN:-}" = yes ]
}

# Whether this user can run commands as root: it is root, or it has sudo.
may_become_root() {
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null
}

# Runs a command as root: directly when this is root, else through sudo (which asks for the
# password on the terminal, even from a step whose output goes to a log).
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Makes one machine-wide change as root and says so: machine_change DESCRIPTION COMMAND...
# A change is recorded in the log once it is made.
machine_change() {
    local what=$1
    shift
    if machine_dry_run; then
        echo "would change the machine: $what: $(printf '%q ' "$@")" >&"$machine_notices"
        return 0
    fi
    if ! may_become_root; then
        echo "error: $what needs root, and this user has no sudo; as root, run:" \
            "$(printf '%q ' "$@")" >&2
        return 1
    fi
    echo "changing the machine: $what" >&"$machine_notices"
    as_root "$@" || return
    echo "$(date -u +%FT%TZ) $what: $(printf '%q ' "$@")" >>"$log_dir/machine-changes.log"
    machine_changes_made=$((machine_changes_made + 1))
}

# Installs the Debian packages that are not installed yet; silent when none is missing. Without
# root or sudo it fails, saying what to install and how.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! may_become_root; then
        local architecture=""
        if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
            ! dpkg --print-foreign-architectures | grep -qx i386; then
            architecture="dpkg --add-architecture i386 && "
        fi
        echo "error: missing packages: ${missing[*]}" >&2
        echo "  This user is not root and has no sudo. As root, install them with:" >&2
        echo "    ${architecture}apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
        echo "  (or install sudo and give this user the right to use it)" >&2
        return 1
    fi
    if ! machine_dry_run; then
        as_root apt-get update -qq -o DPkg::Lock::Timeout=600 >"$log_dir/apt-update.log" 2>&1 || {
            tail -n 30 "$log_dir/apt-update.log" >&2
            return 1
        }
    fi
    machine_change "installing packages: ${missing[*]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" \
        >"$log_dir/apt-install.log" 2>&1 || {
        tail -n 30 "$log_dir/apt-install.log" >&2
        return 1
    }
}

# The account the end-to-end tests run their unprivileged cases as
# (tests/win32_program/run_unprivileged.sh, which skips them where it does not exist), one for
# the whole machine. Only root runs those cases, so only root makes it.
e2e_account=vantrelle-e2e
ensure_e2e_account() {
    [ "$(id -u)" -eq 0 ] || return 0
    id -u "$e2e_account" >/dev/null 2>&1 && return 0
    machine_change "creating the account $e2e_account, for the tests run as an unprivileged user" \
        useradd -m "$e2e_account"
}

# --- steps ---------------------------------------------------------------------------------------
# Runs a command with its output in a log; on failure shows the log's end and fails.
quietly() {
    local name=$1
    shift
    if ! "$@" >"$log_dir/$name.log" 2>&1; then
        echo "error: $name failed; the end of $log_dir/$name.log:" >&2
        tail -n 60 "$log_dir/$name.log" >&2
        return 1
    fi
}

# Configures and builds a preset. Configuring every time carries an edited preset into an
# existing build tree; over an unchanged one it only re-reads the cache.
build_preset() {
    local preset=$1
    shift
    quietly "configure-$preset" cmake --preset "$preset"
    quietly "build-$preset" cmake --build --preset "$preset" "$@"
}

# The packages the native build needs; it analyzes the code as it compiles.
native_packages=(cmake ninja-build g++ libgtest-dev googletest clang-tidy cppcheck)
# And the sanitize build besides: clang, with the sanitizers' and libFuzzer's run-times of its
# own version, which Debian names after clang's major version (libclang-rt-14-dev on Debian 12).
# Before clang is installed, the run-times of the distribution's default clang, which the
# package clang installs beside them.
clang_runtime_package() {
    local major
    if major=$(clang++ -E -P -x c++ - <<<__clang_major__ 2>/dev/null) && [[ $major =~ ^[0-9]+$ ]]; then
        echo "libclang-rt-$major-dev"
    else
        echo libclang-rt-dev
    fi
}
sanitize_packages=(clang "$(clang_runtime_package)")
