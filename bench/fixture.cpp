// Generated bitmaps and game folders for the benchmark.
#include "bench/fixture.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vantrelle::bench {
namespace {

constexpr int kSmallWidth = 16;  // 16 x 20 pixels, 24 bits: 1014 bytes with the headers
constexpr int kSmallHeight = 20;
constexpr int kLargeWidth = 2048;  // 2048 x 1366 pixels, 24 bits: 8.0 MiB
constexpr int kLargeHeight = 1366;

// A small, fast generator; the names only need to be spread, not unpredictable.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

void putLittleEndian(std::vector<char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::vector<char> bitmapBytes(int width, int height, std::uint32_t seed) {
    const auto rowSize = static_cast<std::uint32_t>((width * 3 + 3) / 4 * 4);
    const std::uint32_t pixelBytes = rowSize * static_cast<std::uint32_t>(height);
    std::vector<char> out;
    out.reserve(54 + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    putLittleEndian(out, 54 + pixelBytes, 4);  // file size
    putLittleEndian(out, 0, 4);                // reserved
    putLittleEndian(out, 54, 4);               // pixel data offset
    putLittleEndian(out, 40, 4);               // info header size
    putLittleEndian(out, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(out, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(out, 1, 2);   // planes
    putLittleEndian(out, 24, 2);  // bits per pixel
    putLittleEndian(out, 0, 4);   // no compression
    putLittleEndian(out, pixelBytes, 4);
    putLittleEndian(out, 2835, 4);  // 72 dpi
    putLittleEndian(out, 2835, 4);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, 0, 4);
    for (int y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < rowSize; ++x) {
            out.push_back(
                static_cast<char>((x * 7 + static_cast<std::uint32_t>(y) * 3 + seed) & 0xFF));
        }
    }
    return out;
}

void writeFile(const fs::path& file, const std::vector<char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeText(const fs::path& file, const std::string& text) {
    writeFile(file, std::vector<char>(text.begin(), text.end()));
}

void copyProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

void writeBitmap(const fs::path& file, int width, int height, std::uint32_t seed) {
    writeFile(file, bitmapBytes(width, height, seed));
}

void writeSmallBitmaps(const fs::path& folder, std::size_t count) {
    static constexpr std::array<const char*, 10> kWords = {
        "Sunset", "night", "Glacier", "approach", "HARBOUR",
        "dawn",   "Final", "ridge",   "Valley",   "storm"};
    static constexpr std::array<const char*, 3> kSeparators = {" ", "_", "-"};
    fs::create_directories(folder);
    // One image for all: the content does not matter to anything timed, only the size does.
    const std::vector<char> bytes = bitmapBytes(kSmallWidth, kSmallHeight, 0);
    SplitMix random(count);
    char name[64];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t draw = random.next();
        // The number keeps names unique; the word in front spreads them across the order.
        std::snprintf(name, sizeof name, "%s%s%06zu.bmp", kWords[draw % kWords.size()],
                      kSeparators[(draw >> 8) % kSeparators.size()], i);
        writeFile(folder / name, bytes);
    }
    // Not a bitmap: the mask leaves it out.
    writeText(folder / "readme.txt", "splash screens for the game\n");
}

void writeLargeBitmap(const fs::path& folder) {
    fs::create_directories(folder);
    writeBitmap(folder / "Panorama.bmp", kLargeWidth, kLargeHeight, 1);
}

void layOutGameFolder(const fs::path& root, const fs::path& splashSource,
                      const FolderPrograms& programs) {
    fs::create_directories(root / "Uires");
    const fs::path splash = root / kSplashFolder;
    if (splashSource != splash) fs::create_directory_symlink(splashSource, splash);
    writeBitmap(root / "Uires" / "dlgsplash.bmp", kSmallWidth, kSmallHeight, 7);
    copyProgram(programs.launcher, root / programs.launcherName);
    copyProgram(programs.floor, root / programs.floorName);
    copyProgram(programs.target, root / kTargetName);

    // What a user would write instead: started in the game folder (as a desktop shortcut
    // would), it picks one bitmap at random with coreutils, copies it with cp and starts the
    // target in the background. The trailing slash lets find enter a linked splash folder.
    writeText(root / kScriptName,
              "#!/bin/sh\n"
              "# Puts a random splash screen in place, then starts the game.\n"
              "f=$(find SplashScreens/ -maxdepth 1 -type f -iname '*.bmp' | shuf -n 1)\n"
              "[ -n \"$f\" ] && cp -- \"$f\" Uires/dlgsplash.bmp\n" +
                  programs.scriptStartCommand + " </dev/null >/dev/null 2>&1 &\n");
    fs::permissions(root / kScriptName,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace vantrelle::bench
