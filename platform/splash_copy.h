// The splash copy's one sequence, for every system: what is looked at, checked, made, written
// and renamed, in which order, each check made on the very file the next step uses. It stands
// over the system's steps (platform/copy_system.h) and asks the rules (platform/copy_decision.h)
// what to do; the backends' copyFile is this, over their own steps.
#pragma once

#include "platform/copy_system.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrelle {

// Copies the bitmap at source over the splash at destination, both full paths, as
// Os::copyFile promises (platform/os.h); true when the splash holds the bitmap's bytes.
bool copySplash(CopySystem& system, const std::string& source, const std::string& destination);

// The name of a pending file beside the splash: a dot, the splash's name, a dot, the bits as
// sixteen hex digits and ".new" (".dlgsplash.bmp.0123456789abcdef.new"). A leading dot keeps it
// out of a listing of the folder, and the digits from the system's random source keep anyone
// from making a file ready at the name.
std::string pendingNameFor(std::string_view splashName, std::uint64_t bits);
// Whether name is one pendingNameFor gives for the splash, whatever its digits.
bool isPendingNameFor(std::string_view name, std::string_view splashName);

// How often a fresh pending name is drawn where one is taken, and how often the decision is
// asked in one copy (each fact a step finds against it is one of a few, found once).
inline constexpr int kPendingNameAttempts = 8;
inline constexpr int kDecisionsAtMost = 8;
// The largest bitmap the copy writes into the splash itself, which it reads whole first: a
// splash bitmap is a few hundred kilobytes, and a larger one is left for the replace alone.
inline constexpr std::uint64_t kLargestBitmapWrittenIn = std::uint64_t{64} << 20;

}  // namespace vantrelle
