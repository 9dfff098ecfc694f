// The benchmark's game folders: generated bitmaps, the programs under test copied in beside a
// stand-in target, and the shell script a user would write instead of the launcher. Setup
// only; nothing here is timed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantrelle::bench {

namespace fs = std::filesystem;

// Names of the files every game folder holds.
inline constexpr const char* kTargetName = "FS9.exe";
inline constexpr const char* kScriptName = "pick_splash.sh";
inline constexpr const char* kSplashFolder = "SplashScreens";

// Writes a 24-bit bitmap of the given size with a pattern drawn from seed.
void writeBitmap(const fs::path& file, int width, int height, std::uint32_t seed);

// Fills folder (created) with count bitmaps of about 1 KB whose names mix letter case and the
// separators people use (blank, underscore, hyphen), created in no particular name order.
void writeSmallBitmaps(const fs::path& folder, std::size_t count);

// Writes one bitmap of about 8 MB into folder (created).
void writeLargeBitmap(const fs::path& folder);

// The programs copied into a game folder; each finds the folder from its own path.
struct FolderPrograms {
    fs::path launcher;  // copied as launcherName
    std::string launcherName;
    fs::path floor;  // copied as floorName
    std::string floorName;
    fs::path target;  // copied as FS9.exe
    // How the script starts the target, from inside the folder (e.g. "./FS9.exe").
    std::string scriptStartCommand;
};

// Lays out a game folder at root: the programs, Uires/dlgsplash.bmp and the script. The
// splash folder is splashSource itself when it lies inside root, else a link to it, so that
// two builds can share one set of generated bitmaps.
void layOutGameFolder(const fs::path& root, const fs::path& splashSource,
                      const FolderPrograms& programs);

}  // namespace vantrelle::bench
