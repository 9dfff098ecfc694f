// What the splash copy does with what each backend has found out: the one place where its
// rules are decided, for both systems. The backends only gather the facts and carry out the
// step: the pending file's life, reading and setting owners and access, renames.
//
// The promises the rules keep (platform/os.h has them as a table):
//   - only the pack is read: the bitmap is a plain file inside the splash folder, its links
//     followed, and a file with more than one name only where this account owns it;
//   - the replace changes the splash's content and nothing else: the new splash has the old
//     one's owner, group, permission bits, access list and extended attributes, or the bitmap
//     is written into the splash itself, and where that is not safe either the splash stays as
//     it is;
//   - the copy takes only the room there is: the bitmap must fit in the free space, plus the
//     room the old splash takes where it is written into the splash; where the room cannot be
//     told, nothing is copied.
// The steps that carry a decision out are one sequence too, platform/splash_copy.cpp.
#pragma once

#include <cstdint>
#include <optional>

namespace vantrelle {

// The bitmap picked from the splash folder.
struct BitmapFacts {
    // A file on a disk: not a folder, a FIFO, a socket or a device.
    bool plainFileOnDisk = false;
    // The file it is, its links followed, lies inside the splash folder as that resolves.
    bool insideThePack = false;
    // Hard links: another name may lie anywhere, which no path check sees.
    std::uint32_t names = 1;
    bool ownedByThisAccount = false;
    std::uint64_t size = 0;
};

// The splash as it is before the copy.
struct SplashFacts {
    bool exists = false;
    // A plain file on a disk, not a FIFO, a device or a folder.
    bool plainFileOnDisk = false;
    // A symbolic link or another reparse point at the splash's name.
    bool isLink = false;
    // Whether a link at the splash's name shows to this process: not under Wine, where a Unix
    // link looks like the file it leads to, and a link put in for the open and taken away for
    // every check would have the bitmap written into whatever file it leads to.
    bool linksShow = true;
    std::uint32_t names = 1;
    // Attributes the system's copy refuses: read-only, hidden or system (on POSIX a splash
    // whose owner may not write it).
    bool refusedAttributes = false;
    // This process may open it for writing.
    bool writable = false;
    std::uint64_t size = 0;  // bytes
    // Bytes of room it takes on its disk (its allocated blocks, fewer than its size where it
    // is sparse): what writing into it gives back.
    std::uint64_t allocated = 0;
};

// The splash's folder and the disk it is on.
struct PlaceFacts {
    // Bytes this process may still write to the disk; nothing when that cannot be told.
    std::optional<std::uint64_t> freeSpace;
    // The largest file this process may write (a file-size limit); nothing: no limit.
    std::optional<std::uint64_t> largestFile;
    // Whether a file's lock keeps other runs out: false where the file system has no
    // working locks (NFS without a lock manager).
    bool workingLocks = true;
    // Whether the folder takes a new file at all (not read-only, and this process may add
    // one): known before, or found out by making the pending file, which takes no room yet.
    bool folderTakesNewFiles = true;
    // Whether the folder lets a name go: an append-only or immutable folder lets no name be
    // removed or replaced, so no rename over the splash can succeed there.
    bool namesCanGo = true;
};

// What the replace through the pending file found, once it has been tried. A new file that
// cannot be made exactly what the splash is does not take its place.
struct ReplaceFacts {
    // The new file has the old splash's owner and group.
    bool ownerKept = true;
    // The new file has exactly the old splash's permission bits and access list, as far as
    // this process can set and see them.
    bool accessExact = true;
    // The new file has the old splash's extended attributes (user.* on POSIX), as far as this
    // process can set and see them.
    bool attributesKept = true;
    // The rename over the splash was refused (a holder, a folder that lets no name go).
    bool renameRefused = false;
};

struct CopyFacts {
    BitmapFacts bitmap;
    SplashFacts splash;
    PlaceFacts place;
    ReplaceFacts replace;
};

enum class CopyStep {
    // The rules keep the splash as it is: nothing is written.
    kLeaveTheSplash,
    // Write the bitmap into a new file of this run's own and rename it over the splash.
    kReplaceThroughPendingFile,
    // Write the bitmap into the splash itself, which keeps everything but its content.
    kCopyIntoTheSplash,
    // The copy cannot be done here (no room, or room that cannot be told): the splash stays
    // as it is.
    kFail,
};

// The next step of the copy. The copy's sequence asks once it has read the facts, and again
// whenever a step finds a fact against it (with the facts read afresh where they may have
// changed meanwhile).
CopyStep decideCopy(const CopyFacts& facts);

}  // namespace vantrelle
