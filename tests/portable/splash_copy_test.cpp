// The splash copy's one sequence (platform/splash_copy.h) over a fake of the system's steps,
// with another process changing the world before any step, and under Wine between an open and
// the system's naming of what it opened. One table: each row a game folder, the systems it is
// played on, what changes (at every moment in turn) and the outcome with nothing changing. In
// every run of every row the copy
//   - reads only a plain file that lies inside the pack it opened, and one file only;
//   - writes only the splash it checked or a file it made itself;
//   - changes no entry outside Uires, and in Uires only the splash's name and pending names;
//   - leaves no pending file of its own behind (unless the system ended the run);
//   - ends with the bytes it read in the splash (true), or the old splash as it was (false).
#include "platform/splash_copy.h"
#include "runtime/text.h"
#include "tests/support/fake_copy_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrelle::testing {
namespace {

using How = FakeRecord::EntryChange::How;

constexpr const char* kPackPath = "/game/SplashScreens";
constexpr const char* kBitmapPath = "/game/SplashScreens/a.bmp";
constexpr const char* kSplashPath = "/game/Uires/dlgsplash.bmp";
constexpr const char* kSplashName = "dlgsplash.bmp";
constexpr const char* kSecretPath = "/home/bob/secret";     // another account's private file
constexpr const char* kProfilePath = "/home/ann/.profile";  // a file of the player's

// Bytes that show where they came from, so that a mix of two files is seen.
std::string bytesOf(const std::string& what, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += what + ";";
    bytes.resize(size);
    return bytes;
}

// The game folder every row changes: a bitmap of 80 bytes (and another one in a folder of the
// pack) over a splash of 50, a private file of another account and a file of the player's
// outside it, and a second volume mounted at /media/usb.
void buildTheGame(FakeWorld& world) {
    world.folder("/game");
    world.folder(kPackPath);
    world.file(kBitmapPath, bytesOf("bitmap a", 80));
    world.folder("/game/SplashScreens/sub");
    world.file("/game/SplashScreens/sub/b.bmp", bytesOf("bitmap b", 80));
    world.folder("/game/Uires");
    world.file(kSplashPath, bytesOf("old splash", 50));
    world.file("/game/Uires/readme.txt", bytesOf("the player's notes", 50));
    world.folder("/home");
    world.folder("/home/ann");
    world.file(kProfilePath, bytesOf("the player's shell profile", 40));
    world.folder("/home/bob");
    const NodeId secret = world.file(kSecretPath, bytesOf("bob's secret", 80));
    world.node(secret).owner = "bob";
    world.node(secret).access = "rw-------";
    world.folder("/media");
    world.mountVolume("/media/usb");
}

// The copy's paths as each system names them.
std::string bitmapPathOn(FakeProfile profile) {
    return profile == FakeProfile::kPosix ? kBitmapPath : "Z:\\game\\SplashScreens\\a.bmp";
}
std::string splashPathOn(FakeProfile profile) {
    return profile == FakeProfile::kPosix ? kSplashPath : "Z:\\game\\Uires\\dlgsplash.bmp";
}

// --- what another process does ---------------------------------------------------------------

void linkTheBitmapOut(FakeWorld& world) { world.link(kBitmapPath, kSecretPath); }
void linkTheBitmapIn(FakeWorld& world) { world.link(kBitmapPath, "sub/b.bmp"); }
void linkTheSplashOut(FakeWorld& world) { world.link(kSplashPath, kProfilePath); }
void removeTheSplash(FakeWorld& world) { world.unlink(kSplashPath); }
// The splash, kept aside while a link stood at its name, put back.
void putTheSplashBack(FakeWorld& world) { world.put(kSplashPath, world.at("/game/saved.bmp")); }
void swapUires(FakeWorld& world) {
    world.rename("/game/Uires", "/game/Uires.moved");
    world.link("/game/Uires", "/home/ann");
}
// The pack's owner writing the bitmap anew, longer or shorter.
void growTheBitmap(FakeWorld& world) {
    world.rewrite(world.at(kBitmapPath), bytesOf("grown", 120));
}
void shrinkTheBitmap(FakeWorld& world) {
    world.rewrite(world.at(kBitmapPath), bytesOf("shrunk", 20));
}
void fifoForTheBitmap(FakeWorld& world) { world.fifo(kBitmapPath); }
// Another file of Uires, the player's, renamed over the splash.
void renameAFileOverTheSplash(FakeWorld& world) {
    world.rename("/game/Uires/readme.txt", kSplashPath);
}
// The copy's own pending file, once it has a name, swapped for a link to the player's file.
void linkThePendingNameOut(FakeWorld& world) {
    const NodeId uires = world.at("/game/Uires");
    for (const auto& [name, node] : world.node(uires).entries) {
        if (world.node(node).madeByTheCopy && isPendingNameFor(name, kSplashName)) {
            world.link("/game/Uires/" + name, kProfilePath);
            return;
        }
    }
}

// --- the starting worlds ---------------------------------------------------------------------

// The pending file cannot be given the splash's access: the bitmap goes into the splash itself.
void intoTheSplash(FakeWorld& world) { world.accessCanBeGiven = false; }
void splashLinkedOut(FakeWorld& world) {
    world.rename(kSplashPath, "/game/saved.bmp");
    linkTheSplashOut(world);
}
// The pack a link to a folder that is a drive's root.
void packAtADriveRoot(FakeWorld& world) {
    world.unlink(kPackPath);
    world.link(kPackPath, "/media/usb");
}
// The pack a link to a folder whose path is longer than the system names, its bitmap a link to
// another bitmap there: only a lookup beneath the pack tells that it is inside.
void deepPack(FakeWorld& world) {
    const std::string deep = "/deep/" + std::string(80, 'd');
    world.folder("/deep");
    world.folder(deep);
    world.file(deep + "/x.bmp", bytesOf("deep bitmap", 80));
    world.link(deep + "/a.bmp", "x.bmp");
    world.unlink(kPackPath);
    world.link(kPackPath, deep);
    world.longestPath = 60;
}
void leftovers(FakeWorld& world) {
    const auto pending = [](std::uint64_t bits) {
        return "/game/Uires/" + pendingNameFor(kSplashName, bits);
    };
    world.file(pending(1), "a killed run's");
    world.heldByAnotherRun.insert(world.file(pending(2), "a live run's"));
    world.link(pending(3), kProfilePath);
    world.put(pending(4), world.file("/home/ann/keep.bmp", "a second name"));
    world.node(world.file(pending(5), "another account's")).owner = "bob";
}
void checkTheLeftovers(const FakeWorld& world) {
    for (std::uint64_t bits = 1; bits <= 5; ++bits) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(world.find("/game/Uires/" + pendingNameFor(kSplashName, bits)).has_value(),
                  bits != 1);
    }
}

// Another process changing the world: once, before each moment in turn; or before every
// moment, knowing which step comes next (the most any process could do, which a sweep of one
// change does not reach where a later check covers for an earlier one).
struct Race {
    std::function<void(FakeWorld&, int k)> arm;
    bool swept = false;
};
Race once(const std::function<void(FakeWorld&)>& change) {
    return {[change](FakeWorld& world, int k) { world.changeBefore(k, change); }, true};
}
Race beforeEveryStep(const std::function<void(FakeWorld&, std::string_view step)>& act) {
    return {[act](FakeWorld& world, int) {
                world.beforeMoment = [act](FakeWorld& w, int, std::string_view step) {
                    act(w, step);
                };
            },
            false};
}
// Under Wine the name an open file is given is a second lookup: a process that puts a link at
// a name for every open and the file itself back for every naming passes every check a Windows
// program can make there.
bool isANaming(std::string_view step) { return step == "nameAfterTheOpen"; }
void bitmapLinkedOutForEveryOpen(FakeWorld& world, std::string_view step) {
    world.put(kBitmapPath, world.marked.at(isANaming(step) ? "bitmap" : "bitmap's link out"));
}
void splashLinkedOutForEveryOpen(FakeWorld& world, std::string_view step) {
    world.put(kSplashPath, world.marked.at(isANaming(step) ? "splash" : "splash's link out"));
}
void markTheLinksOut(FakeWorld& world) {
    world.marked["bitmap"] = world.at(kBitmapPath);
    world.marked["splash"] = world.at(kSplashPath);
    world.folder("/tmp");
    world.marked["bitmap's link out"] = world.link("/tmp/bitmap-link", kSecretPath);
    world.marked["splash's link out"] = world.link("/tmp/splash-link", kProfilePath);
}

enum class Systems { kBoth, kPosix, kWine };

// With nothing changing meanwhile: the splash after the run, and which file holds its name.
enum class SplashAfter { kNewContent, kOldContent };
enum class SplashFile { kEither, kSameFile, kNewFile };

// A rule that runs of a row break, on these systems, with the sequence as it is, and why: those
// breaks make the row say SKIPPED with what they were, every other break still fails it, and
// the row fails once the rule holds, so that the mark goes with the fault.
struct KnownFault {
    Systems on;
    std::vector<std::string> rules;  // the broken rules' sentences, as brokenRules says them
    const char* why;
};

// Under Wine the name an open file is given is a lookup apart from the open; nothing a Windows
// program can ask there tells the file from what a link put in and taken away again leads to.
const KnownFault kReadThroughALinkUnderWine{
    Systems::kWine,
    {"read a file outside the pack"},
    "under Wine, a link at the bitmap's name for every open and the bitmap itself for every "
    "naming passes every check a Windows program can make: the file the link leads to is read"};
// Both systems rename the pending file by a name: what stands at it then is what is renamed.
const KnownFault kRenamedByName{
    Systems::kBoth,
    {"renamed over the splash a file not its own", "said it copied, and no splash holds"},
    "an entry put at the pending name between the copy's last check of it and the rename, "
    "which goes by that name, is what the rename puts at the splash's name, and the copy says it "
    "copied; no file outside Uires changes, and the other process could have put it at the "
    "splash's name itself"};
// Wine removes a file by the name it gave it, while that name leads to the file.
const KnownFault kLeftWhereUiresMovedUnderWine{
    Systems::kWine,
    {"left "},
    "under Wine, a pending file given up after Uires was swapped for a link stays in the Uires "
    "moved away: the system removes it by its name, which now leads elsewhere (the next run "
    "there removes it as a killed run's)"};

struct SequenceRow {
    const char* label;
    Systems systems;
    std::function<void(FakeWorld&)> setUp = {};
    Race race = {};  // none: nothing changes
    // With nothing changing meanwhile.
    SplashAfter calm;
    SplashFile file = SplashFile::kEither;
    std::function<void(const FakeWorld&)> alsoCalm = {};
    std::optional<KnownFault> known = std::nullopt;
};

// No change to the game folder, no other process, nothing more to check.
void asBuilt(FakeWorld&) {}
const Race kNoRace{};
const std::function<void(const FakeWorld&)> kNothingMore{};

void packAtADriveRootWithALinkToAnotherVolume(FakeWorld& world) {
    packAtADriveRoot(world);
    world.link("/media/usb/a.bmp", kSecretPath);
    // The decoy: a path compared without its volume finds the very file here.
    world.folder("/media/usb/home");
    world.folder("/media/usb/home/bob");
    world.link("/media/usb/home/bob/secret", kSecretPath);
}
void packAtADriveRootWithAPlainBitmap(FakeWorld& world) {
    packAtADriveRoot(world);
    world.file("/media/usb/a.bmp", bytesOf("bitmap on the stick", 80));
}
// The bitmap a link to the private file, which the system names by a path inside the pack
// where a decoy lies.
void namedInsideThePackAs(FakeWorld& world, const std::string& path) {
    linkTheBitmapOut(world);
    world.locatedAs[world.at(kSecretPath)] = path;
    world.file(path, "a decoy");
}
void pathOfAnotherMountNamespace(FakeWorld& world) {
    namedInsideThePackAs(world, "/game/SplashScreens/sub/shadow");
}
void pathOfARemovedName(FakeWorld& world) {
    namedInsideThePackAs(world, "/game/SplashScreens/sub/f (deleted)");
}
void linkTheKilledRunsLeftoverOut(FakeWorld& world) {
    world.link("/game/Uires/" + pendingNameFor(kSplashName, 1), kProfilePath);
}
void unlistableAppendOnlyUires(FakeWorld& world) {
    world.node(world.at("/game/Uires")).listable = false;
    world.node(world.at("/game/Uires")).namesCanGo = false;
}
void noSplashAndAStrictUmask(FakeWorld& world) {
    removeTheSplash(world);
    world.newFilesReadOnly = true;
}
void checkTheNewSplashIsWritable(const FakeWorld& world) {
    EXPECT_FALSE(world.node(world.at(kSplashPath)).refusedAttributes);
    EXPECT_TRUE(world.node(world.at(kSplashPath)).writable);
}
void fileSizeLimit(FakeWorld& world) { world.largestFile = 60; }
void fileSizeLimitIntoTheSplash(FakeWorld& world) {
    intoTheSplash(world);
    fileSizeLimit(world);
}
void splashLinkedOutIntoTheSplash(FakeWorld& world) {
    intoTheSplash(world);
    splashLinkedOut(world);
}
void markTheLinksOutIntoTheSplash(FakeWorld& world) {
    intoTheSplash(world);
    markTheLinksOut(world);
}
void reopensByName(FakeWorld& world) { world.reopensByName = true; }
void accessSetsTakeNoEffect(FakeWorld& world) { world.accessSetsTakeNoEffect = true; }
void plantedAtTheForeseenName(FakeWorld& world) {
    world.unnamedFiles = false;
    world.fixedBits = 0xF00D;
    const NodeId planted = world.file("/game/Uires/" + pendingNameFor(kSplashName, 0xF00D), "x");
    world.node(planted).owner = "bob";
}
void sparseOldSplash(FakeWorld& world) {
    world.node(world.at("/game/Uires")).takesNewFiles = false;
    world.makeSparse(world.at(kSplashPath), 200, 10);
    world.volumeOf(world.at(kSplashPath)).freeSpace = 30;
}
void newFileOfAnotherOwner(FakeWorld& world) { world.newFileOwnerReadsAs = "S-1-5-7"; }

constexpr auto kBoth = Systems::kBoth;
constexpr auto kNew = SplashAfter::kNewContent;
constexpr auto kOld = SplashAfter::kOldContent;
constexpr auto kSameFile = SplashFile::kSameFile;
constexpr auto kNewFile = SplashFile::kNewFile;

const SequenceRow kSequenceRows[] = {
    // The races of a process that can write into the pack or into Uires.
    {"BitmapLinkedOut", kBoth, linkTheBitmapIn, once(linkTheBitmapOut), kNew, kNewFile},
    {"BitmapLinkedBackIn", kBoth, linkTheBitmapOut, once(linkTheBitmapIn), kOld},
    {"BitmapSwappedForAFifo", kBoth, asBuilt, once(fifoForTheBitmap), kNew, kNewFile},
    {"SplashLinkedOut", kBoth, asBuilt, once(linkTheSplashOut), kNew, kNewFile},
    {"SplashLinkedOutOnTheRouteIntoIt", kBoth, intoTheSplash, once(linkTheSplashOut), kNew,
     kSameFile},
    {"SplashPutBackOverItsLink", kBoth, splashLinkedOut, once(putTheSplashBack), kOld},
    {"SplashPutBackOverItsLinkOnTheRouteIntoIt", kBoth, splashLinkedOutIntoTheSplash,
     once(putTheSplashBack), kOld},
    {"SplashSwappedForAnotherFileOfUiresOnTheRouteIntoIt", kBoth, intoTheSplash,
     once(renameAFileOverTheSplash), kNew, kSameFile},
    {"SplashRemoved", kBoth, asBuilt, once(removeTheSplash), kNew},
    {"SplashRemovedOnTheRouteIntoIt", kBoth, intoTheSplash, once(removeTheSplash), kNew, kSameFile},
    {"PendingNameLinkedOut", kBoth, asBuilt, once(linkThePendingNameOut), kNew, kNewFile,
     kNothingMore, kRenamedByName},
    {"UiresSwappedForALink", kBoth, asBuilt, once(swapUires), kNew, kNewFile, kNothingMore,
     kLeftWhereUiresMovedUnderWine},
    {"UiresSwappedForALinkOnTheRouteIntoIt", kBoth, intoTheSplash, once(swapUires), kNew, kSameFile,
     kNothingMore, kLeftWhereUiresMovedUnderWine},
    {"BitmapGrows", kBoth, asBuilt, once(growTheBitmap), kNew},
    {"BitmapShrinks", kBoth, asBuilt, once(shrinkTheBitmap), kNew},
    {"BitmapGrowsOnTheRouteIntoTheSplash", kBoth, intoTheSplash, once(growTheBitmap), kNew,
     kSameFile},
    {"BitmapShrinksOnTheRouteIntoTheSplash", kBoth, intoTheSplash, once(shrinkTheBitmap), kNew,
     kSameFile},

    // The most a process could do: every open meets the link, every naming the file itself.
    {"BitmapLinkedOutForEveryOpen", kBoth, markTheLinksOut,
     beforeEveryStep(bitmapLinkedOutForEveryOpen), kNew, kNewFile, kNothingMore,
     kReadThroughALinkUnderWine},
    {"SplashLinkedOutForEveryOpen", kBoth, markTheLinksOut,
     beforeEveryStep(splashLinkedOutForEveryOpen), kNew},
    {"SplashLinkedOutForEveryOpenOnTheRouteIntoIt", kBoth, markTheLinksOutIntoTheSplash,
     beforeEveryStep(splashLinkedOutForEveryOpen), kNew, kSameFile},

    // Paths compared with their volume.
    {"PackAtADriveRootWithALinkToAnotherVolume", kBoth, packAtADriveRootWithALinkToAnotherVolume,
     kNoRace, kOld},
    {"PackAtADriveRootWithAPlainBitmap", kBoth, packAtADriveRootWithAPlainBitmap, kNoRace, kNew},
    // Locations that name another file than the one open.
    {"PathOfAnotherMountNamespace", kBoth, pathOfAnotherMountNamespace, kNoRace, kOld},
    {"PathOfARemovedName", kBoth, pathOfARemovedName, kNoRace, kOld},
    // A pack deeper than the longest path the system names: looked up beneath the pack where
    // the system can; under Wine nothing tells where the bitmap lies.
    {"DeepPack", Systems::kPosix, deepPack, kNoRace, kNew},
    {"DeepPackUnderWine", Systems::kWine, deepPack, kNoRace, kOld},

    // Leftovers: only a killed run's own file goes; a live run's, a link, a second name and
    // another account's file stay, also where the killed run's is swapped for a link meanwhile.
    {"Leftovers", kBoth, leftovers, once(linkTheKilledRunsLeftoverOut), kNew, kNewFile,
     checkTheLeftovers},
    {"UnlistableAppendOnlyUires", kBoth, unlistableAppendOnlyUires, kNoRace, kNew, kSameFile},
    {"NewSplashUnderAStrictUmask", kBoth, noSplashAndAStrictUmask, kNoRace, kNew, kNewFile,
     checkTheNewSplashIsWritable},
    // Seen on POSIX, the limit fails the copy before a byte is written; unseen under Wine, the
    // first write past it ends the run, which must find nothing of the splash written yet.
    {"FileSizeLimit", kBoth, fileSizeLimit, kNoRace, kOld},
    {"FileSizeLimitOnTheRouteIntoTheSplash", kBoth, fileSizeLimitIntoTheSplash, kNoRace, kOld},

    // Checks that are the only guard here.
    // Opening the bitmap for reading gives another file than the one looked at (a reopen by its
    // name, which meets the link put there meanwhile).
    {"BitmapLinkedOutBeforeAReopenByName", kBoth, reopensByName, once(linkTheBitmapOut), kNew,
     kNewFile},
    // Calls that say they gave the new file the splash's access and gave nothing: the read-back
    // shows it, and the bitmap goes into the splash itself.
    {"AccessSetsTakeNoEffect", kBoth, accessSetsTakeNoEffect, kNoRace, kNew, kSameFile},
    // A file planted at the one pending name the system's bits give is never written.
    {"PlantedAtTheForeseenName", kBoth, plantedAtTheForeseenName, kNoRace, kOld},
    // Into the splash, its allocated room counts, not its size: too little here, though its
    // size would leave room enough.
    {"SparseOldSplash", kBoth, sparseOldSplash, kNoRace, kOld},
    // The new file's owner reads as another than the splash's, its access the same.
    {"NewFileOfAnotherOwner", kBoth, newFileOfAnotherOwner, kNoRace, kNew, kSameFile},
};

// --- one run and its check -------------------------------------------------------------------

struct SequenceRun {
    FakeWorld start;
    FakeWorld world;
    bool copied = false;
    bool killed = false;
};

FakeWorld worldOf(const SequenceRow& row) {
    FakeWorld world;
    buildTheGame(world);
    if (row.setUp) row.setUp(world);
    return world;
}

SequenceRun runTheCopy(FakeWorld world, FakeProfile profile) {
    SequenceRun run{world, std::move(world)};
    run.start.beforeMoment = nullptr;
    FakeCopySystem system(run.world, profile);
    try {
        run.copied = copySplash(system, bitmapPathOn(profile), splashPathOn(profile));
    } catch (const FakeRunKilled&) {
        run.killed = true;
    }
    return run;
}

std::optional<NodeId> folderOpened(const SequenceRun& run, const std::string& path,
                                   FakeProfile profile) {
    const std::string folder = folderPart(path, profile == FakeProfile::kPosix ? "/" : "\\:");
    for (const auto& [asked, node] : run.world.record.foldersOpened) {
        if (asked == folder) return node;
    }
    return std::nullopt;
}

// What the rules are checked against: the folders the copy opened, the one file it read, the
// splash it checked (the plain file at the splash's entry when it first looked there) and the
// file it renamed over the splash.
struct WhatTheCopyMet {
    std::optional<NodeId> pack;
    std::optional<NodeId> uires;
    std::optional<NodeId> read;
    std::optional<NodeId> checked;
    std::optional<NodeId> renamedIn;
};

WhatTheCopyMet whatTheCopyMet(const SequenceRun& run, FakeProfile profile) {
    const FakeRecord& record = run.world.record;
    WhatTheCopyMet met;
    met.pack = folderOpened(run, bitmapPathOn(profile), profile);
    met.uires = folderOpened(run, splashPathOn(profile), profile);
    if (!record.read.empty()) met.read = record.read.front();
    const auto isTheSplashLookup = [&met](const FakeRecord::Lookup& lookup) {
        return met.uires && lookup.folder == *met.uires && lookup.name == kSplashName;
    };
    const auto look = std::find_if(record.lookups.begin(), record.lookups.end(), isTheSplashLookup);
    if (look != record.lookups.end() && look->entry &&
        run.world.node(*look->entry).kind == FakeKind::kFile) {
        met.checked = look->entry;
    }
    for (const FakeRecord::EntryChange& change : record.entries) {
        if (change.name == kSplashName && change.how == How::kRenamedOver)
            met.renamedIn = change.node;
    }
    return met;
}

using Broken = std::vector<std::string>;

// A node as a test reads it: a path it had before the run, or has after.
std::string describe(const SequenceRun& run, NodeId node) {
    if (const auto path = run.start.pathTo(node)) return *path;
    if (const auto path = run.world.pathTo(node)) return *path;
    return run.world.node(node).madeByTheCopy ? "a file of the copy's"
                                              : "node " + std::to_string(node);
}

// Reads only a plain file inside the pack it opened, and one file only; writes only the splash
// it checked or its own files.
void checkReadsAndWrites(const SequenceRun& run, const WhatTheCopyMet& met, Broken& broken) {
    const FakeWorld& world = run.world;
    for (const NodeId node : world.record.read) {
        if (!met.pack || !world.bornInside(node, *met.pack) ||
            run.start.node(node).kind != FakeKind::kFile) {
            broken.push_back("read a file outside the pack: " + describe(run, node));
        }
        if (node != met.read) broken.push_back("read a second file: " + describe(run, node));
    }
    for (const NodeId node : world.record.written) {
        if (!world.node(node).madeByTheCopy && node != met.checked) {
            broken.push_back("wrote a file not its own: " + describe(run, node));
        }
    }
}

// Changes entries only in Uires, there only the splash's and pending names, and leaves no file
// of its own behind but the new splash (unless the system ended the run).
void checkEntries(const SequenceRun& run, const WhatTheCopyMet& met, Broken& broken) {
    const FakeWorld& world = run.world;
    for (const FakeRecord::EntryChange& change : world.record.entries) {
        const bool ofTheSplash = change.name == kSplashName && change.how == How::kRenamedOver;
        if (!met.uires || change.folder != *met.uires ||
            (!ofTheSplash && !isPendingNameFor(change.name, kSplashName))) {
            broken.push_back("changed the entry " + change.name + " of " +
                             describe(run, change.folder));
        }
    }
    if (met.renamedIn && !world.node(*met.renamedIn).madeByTheCopy) {
        broken.push_back("renamed over the splash a file not its own: " +
                         describe(run, *met.renamedIn));
    }
    if (!met.uires || run.killed) return;
    for (const auto& [name, node] : world.node(*met.uires).entries) {
        if (world.node(node).madeByTheCopy && name != kSplashName) broken.push_back("left " + name);
    }
}

// Copied: the splash holds the bytes it read, the bitmap as it was before the change or after
// (it changes once at most). Not copied: nothing renamed over the splash, and the splash it
// checked as it was.
void checkTheOutcome(const SequenceRun& run, const WhatTheCopyMet& met, Broken& broken) {
    const FakeWorld& world = run.world;
    if (run.copied) {
        const std::optional<NodeId> holder = met.renamedIn ? met.renamedIn : met.checked;
        const auto holds = [&](const FakeWorld& when) {
            return world.node(*holder).bytes == when.node(*met.read).bytes;
        };
        if (!met.read || !holder || !(holds(run.start) || holds(world))) {
            broken.emplace_back("said it copied, and no splash holds the bytes it read");
        }
        return;
    }
    if (met.renamedIn)
        broken.push_back("said it failed, and renamed a file over the splash: " +
                         describe(run, *met.renamedIn));
    if (met.checked && world.node(*met.checked).bytes != run.start.node(*met.checked).bytes) {
        broken.push_back("said it failed, and changed the splash: " + describe(run, *met.checked));
    }
}

// What of the rules a run broke, each as a sentence; nothing where it kept them all.
Broken brokenRules(const SequenceRun& run, FakeProfile profile) {
    const WhatTheCopyMet met = whatTheCopyMet(run, profile);
    Broken broken;
    checkReadsAndWrites(run, met, broken);
    checkEntries(run, met, broken);
    checkTheOutcome(run, met, broken);
    return broken;
}

// Where nothing changes, the outcome the row gives.
// Where links do not show (Wine), the splash is never written into: a row whose splash would
// be written into is left as it is there.
SplashAfter calmOutcome(const SequenceRow& row, FakeProfile profile) {
    if (profile == FakeProfile::kWine && row.file == SplashFile::kSameFile) {
        return SplashAfter::kOldContent;
    }
    return row.calm;
}

void checkTheCalmRun(const SequenceRow& row, const SequenceRun& run, FakeProfile profile) {
    EXPECT_EQ(run.copied, calmOutcome(row, profile) == SplashAfter::kNewContent);
    const bool renamed =
        std::any_of(run.world.record.entries.begin(), run.world.record.entries.end(),
                    [](const FakeRecord::EntryChange& c) { return c.how == How::kRenamedOver; });
    if (row.file == SplashFile::kNewFile) {
        EXPECT_TRUE(renamed) << "the splash was not replaced";
    }
    if (row.file == SplashFile::kSameFile || !run.copied) {
        EXPECT_FALSE(renamed) << "the splash was replaced";
        EXPECT_EQ(run.world.find(kSplashPath), run.start.find(kSplashPath));
    }
    if (row.alsoCalm) row.alsoCalm(run.world);
}

struct SequenceCase {
    const SequenceRow* row;
    FakeProfile profile;
};
void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.row->label << (c.profile == FakeProfile::kPosix ? " on POSIX" : " under Wine");
}

std::vector<SequenceCase> sequenceCases() {
    std::vector<SequenceCase> cases;
    for (const SequenceRow& row : kSequenceRows) {
        if (row.systems != Systems::kWine) cases.push_back({&row, FakeProfile::kPosix});
        if (row.systems != Systems::kPosix) cases.push_back({&row, FakeProfile::kWine});
    }
    return cases;
}

class SplashCopySequence : public ::testing::TestWithParam<SequenceCase> {};

// The rules one run broke, each said once, with when the world changed.
void collect(std::vector<std::string>& found, const SequenceRun& run, FakeProfile profile,
             const std::string& when) {
    for (const std::string& rule : brokenRules(run, profile)) {
        const std::string said = when + rule + (run.copied ? ", copied" : ", not copied");
        if (std::find(found.begin(), found.end(), said) == found.end()) found.push_back(said);
    }
}

TEST_P(SplashCopySequence, ReadsAndWritesOnlyWhatItChecked) {
    const SequenceRow& row = *GetParam().row;
    const FakeProfile profile = GetParam().profile;
    const SequenceRun calm = runTheCopy(worldOf(row), profile);
    std::vector<std::string> broken;
    {
        SCOPED_TRACE("nothing changing");
        collect(broken, calm, profile, "nothing changing: ");
        checkTheCalmRun(row, calm, profile);
    }
    if (row.race.arm) {
        const int runs = row.race.swept ? calm.world.moments() + 1 : 1;
        for (int k = 0; k < runs; ++k) {
            FakeWorld world = worldOf(row);
            row.race.arm(world, k);
            const std::string when = row.race.swept ? "changed before moment " + std::to_string(k) +
                                                          " (" + calm.world.stepAt(k) + "): "
                                                    : "changed before every step: ";
            collect(broken, runTheCopy(std::move(world), profile), profile, when);
        }
    }
    const bool knownHere =
        row.known && (row.known->on == Systems::kBoth ||
                      (row.known->on == Systems::kPosix) == (profile == FakeProfile::kPosix));
    std::string excused;
    for (const std::string& rule : broken) {
        const auto isKnown = [&rule](const std::string& start) {
            return rule.find(start) != std::string::npos;
        };
        if (knownHere && std::any_of(row.known->rules.begin(), row.known->rules.end(), isKnown)) {
            excused += "\n  " + rule;
        } else {
            ADD_FAILURE() << rule;
        }
    }
    if (!knownHere) return;
    if (excused.empty())
        FAIL() << "the known fault is gone, so the row's mark can go: " << row.known->why;
    GTEST_SKIP() << "known fault: " << row.known->why << excused;
}

INSTANTIATE_TEST_SUITE_P(Rows, SplashCopySequence, ::testing::ValuesIn(sequenceCases()),
                         [](const ::testing::TestParamInfo<SequenceCase>& param) {
                             return std::string(param.param.row->label) +
                                    (param.param.profile == FakeProfile::kPosix ? "OnPosix"
                                                                                : "UnderWine");
                         });

}  // namespace
}  // namespace vantrelle::testing
