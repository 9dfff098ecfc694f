// The splash copy's rules, decided once for both systems; see copy_decision.h.
#include "platform/copy_decision.h"

namespace vantrelle {
namespace {

// Only the pack is read: a plain file inside the splash folder. A file with another name
// might have that name anywhere, so it is read only where this account owns it (a pack
// unpacked with hard links of its own belongs to whoever unpacked it).
bool isReadable(const BitmapFacts& bitmap) {
    return bitmap.plainFileOnDisk && bitmap.insideThePack &&
           (bitmap.names <= 1 || bitmap.ownedByThisAccount);
}

// A splash the system's copy would refuse, or one whose replacement would change the link
// its owner made or the file it leads to, stays as it is.
bool mayBeReplaced(const SplashFacts& splash) {
    if (!splash.exists) return true;
    return splash.plainFileOnDisk && !splash.isLink && !splash.refusedAttributes &&
           splash.writable;
}

bool replaceKeepsEverything(const CopyFacts& facts) {
    const ReplaceFacts& replace = facts.replace;
    return facts.place.folderTakesNewFiles && facts.place.namesCanGo && replace.ownerKept &&
           replace.accessExact && replace.attributesKept && !replace.renameRefused;
}

// Writing into the splash gives up the whole-or-nothing replace: only into a splash that is
// a plain file with no other name (the other name would change too), where a link at its name
// would show (the file written is then the splash), where other runs can be kept out while it
// is written, and where the bitmap fits in the free room and the room the old splash takes
// (its allocated blocks, not its size: a sparse splash gives back little).
bool mayBeCopiedInto(const CopyFacts& facts) {
    return facts.splash.exists && facts.splash.names == 1 && facts.splash.linksShow &&
           facts.place.workingLocks;
}

bool fitsIntoTheSplash(const CopyFacts& facts) {
    const std::uint64_t free = *facts.place.freeSpace;
    return facts.bitmap.size <= free || facts.bitmap.size - free <= facts.splash.allocated;
}

}  // namespace

CopyStep decideCopy(const CopyFacts& facts) {
    if (!isReadable(facts.bitmap) || !mayBeReplaced(facts.splash)) return CopyStep::kLeaveTheSplash;
    const PlaceFacts& place = facts.place;
    if (!place.freeSpace) return CopyStep::kFail;  // nothing is copied without room for it
    if (place.largestFile && facts.bitmap.size > *place.largestFile) return CopyStep::kFail;
    if (replaceKeepsEverything(facts)) {
        return facts.bitmap.size <= *place.freeSpace ? CopyStep::kReplaceThroughPendingFile
                                                     : CopyStep::kFail;
    }
    // A new file cannot be made exactly what the splash is: the splash itself keeps it all.
    if (!mayBeCopiedInto(facts)) return CopyStep::kLeaveTheSplash;
    return fitsIntoTheSplash(facts) ? CopyStep::kCopyIntoTheSplash : CopyStep::kFail;
}

}  // namespace vantrelle
