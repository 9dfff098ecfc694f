# Shared by the scripts: installing what is missing, and running steps quietly.
# Sourced, not run.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
log_dir="$repo_root/build/logs"
mkdir -p "$log_dir"

# Installs the Debian packages that are not installed yet; silent when none is missing.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: run as root to install packages" >&2
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq -o DPkg::Lock::Timeout=600 >"$log_dir/apt-update.log" 2>&1
    apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >"$log_dir/apt-install.log" 2>&1 || {
        tail -n 30 "$log_dir/apt-install.log" >&2
        return 1
    }
}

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
