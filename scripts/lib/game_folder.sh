# The one game-folder builder of the scripts and the shell-level tests (the C++ tests have one
# per level of their own): the splash folder, Uires, the target as both editions and the given
# programs beside them. What goes into SplashScreens and Uires is the caller's.
# Sourced, not run; plain POSIX sh, so that sh and bash scripts alike can use it.
#
#   make_game_folder FOLDER TARGET [PROGRAM...]
make_game_folder() {
    game_folder=$1
    game_target=$2
    shift 2
    mkdir -p "$game_folder/SplashScreens" "$game_folder/Uires"
    cp "$game_target" "$game_folder/FS9.exe"
    cp "$game_target" "$game_folder/FS2002.exe"
    if [ $# -gt 0 ]; then cp "$@" "$game_folder/"; fi
}
