// The splash copy's rules, as both backends ask them: one row per situation, with the one
// answer every system gives.
#include "platform/copy_decision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace vantrelle {
namespace {

// Gives decideCopy made-up facts about a bitmap, the splash it would replace and the folder around
// them, and checks which step it picks. The loop at the end builds the ordinary facts afresh for a
// row, lets the row's function alter them and compares the decision with the step the row expects.
// The rows use this size as their unit, so limits can be tested one byte apart.
constexpr std::uint64_t kBitmapSize = 1000;

// A bitmap inside the pack over a plain splash of the same size, with room for both: the
// situation every row changes one thing of.
CopyFacts ordinaryCopy() {
    // Members not set below keep the defaults CopyFacts gives them. The rows count on those
    // allowing a replace: the first one changes nothing and expects kReplaceThroughPendingFile.
    CopyFacts facts;
    // With one name a foreign owner is accepted; it matters only together with a second name, as
    // the two rows on second names show.
    facts.bitmap = {.plainFileOnDisk = true, .insideThePack = true, .names = 1,
                    .ownedByThisAccount = false, .size = kBitmapSize};
    facts.splash = {.exists = true, .plainFileOnDisk = true, .isLink = false, .names = 1,
                    .refusedAttributes = false, .writable = true, .size = kBitmapSize,
                    .allocated = kBitmapSize};
    // Ten times the bitmap, 10000 against 1000, so that room decides nothing until a row changes
    // it.
    facts.place.freeSpace = 10 * kBitmapSize;
    return facts;
}

// Holds a change to the facts, not a full set, so what a row leaves alone stays as ordinaryCopy
// made it.
struct DecisionRow {
    const char* situation;
    // Called without a check, so a row that changes nothing still needs a function: an empty
    // std::function would throw std::bad_function_call.
    std::function<void(CopyFacts&)> change;
    CopyStep step;
};

const DecisionRow kDecisionRows[] = {
    {"a plain replace", [](CopyFacts&) {}, CopyStep::kReplaceThroughPendingFile},
    {"no old splash", [](CopyFacts& f) { f.splash = {}; }, CopyStep::kReplaceThroughPendingFile},
    {"no old splash, and Uires takes no new file",
     [](CopyFacts& f) {
         // Clears the old splash's room along with the file, so nothing is left to write into;
         // with new files refused as well, neither route remains.
         f.splash = {};
         f.place.folderTakesNewFiles = false;
     },
     CopyStep::kLeaveTheSplash},

    // Only the pack is read.
    {"a bitmap outside the pack (a link leading out)",
     [](CopyFacts& f) { f.bitmap.insideThePack = false; }, CopyStep::kLeaveTheSplash},
    {"a bitmap that is no plain file (a FIFO, a device)",
     [](CopyFacts& f) { f.bitmap.plainFileOnDisk = false; }, CopyStep::kLeaveTheSplash},
    {"a bitmap with a second name that another account owns",
     [](CopyFacts& f) { f.bitmap.names = 2; }, CopyStep::kLeaveTheSplash},
    {"a bitmap with a second name that this account owns",
     [](CopyFacts& f) {
         f.bitmap.names = 2;
         f.bitmap.ownedByThisAccount = true;
     },
     CopyStep::kReplaceThroughPendingFile},

    // What is left as it is.
    {"a splash that is a link stays that link",
     [](CopyFacts& f) { f.splash.isLink = true; }, CopyStep::kLeaveTheSplash},
    {"a read-only, hidden or system splash",
     [](CopyFacts& f) { f.splash.refusedAttributes = true; }, CopyStep::kLeaveTheSplash},
    {"a splash this process may not write", [](CopyFacts& f) { f.splash.writable = false; },
     CopyStep::kLeaveTheSplash},
    {"a FIFO at the splash's name", [](CopyFacts& f) { f.splash.plainFileOnDisk = false; },
     CopyStep::kLeaveTheSplash},
    {"a FIFO at the splash's name, and Uires takes no new file",
     [](CopyFacts& f) {
         // A folder that takes no new file leads by itself to kCopyIntoTheSplash; here that
         // fallback must not be taken, as its target is no plain file.
         f.splash.plainFileOnDisk = false;
         f.place.folderTakesNewFiles = false;
     },
     CopyStep::kLeaveTheSplash},
    {"a splash with a second name: the rename gives its name alone the new file",
     [](CopyFacts& f) { f.splash.names = 2; }, CopyStep::kReplaceThroughPendingFile},

    // Where a new file cannot be given exactly what the splash has, the splash itself is
    // written into.
    {"an owner this run cannot keep", [](CopyFacts& f) { f.replace.ownerKept = false; },
     CopyStep::kCopyIntoTheSplash},
    {"an access list the new file cannot be given",
     [](CopyFacts& f) { f.replace.accessExact = false; }, CopyStep::kCopyIntoTheSplash},
    {"Uires takes no new file", [](CopyFacts& f) { f.place.folderTakesNewFiles = false; },
     CopyStep::kCopyIntoTheSplash},
    {"a holder refuses the rename", [](CopyFacts& f) { f.replace.renameRefused = true; },
     CopyStep::kCopyIntoTheSplash},
    // ... unless that is not safe either.
    {"a holder refuses the rename of a splash with a second name",
     [](CopyFacts& f) {
         // A refused rename alone leads to writing into the splash, but two names share one file,
         // so the new bytes would show under the other name too.
         f.replace.renameRefused = true;
         f.splash.names = 2;
     },
     CopyStep::kLeaveTheSplash},
    {"an owner this run cannot keep, without working locks",
     [](CopyFacts& f) {
         // Takes away the replace route, so that the missing locks count; the next row lacks only
         // the locks and is still replaced.
         f.replace.ownerKept = false;
         f.place.workingLocks = false;
     },
     CopyStep::kLeaveTheSplash},
    {"without working locks the replace needs none",
     [](CopyFacts& f) { f.place.workingLocks = false; }, CopyStep::kReplaceThroughPendingFile},

    // The copy takes only the room there is.
    {"room that cannot be told", [](CopyFacts& f) { f.place.freeSpace.reset(); },
     CopyStep::kFail},
    {"room that cannot be told, and Uires takes no new file",
     [](CopyFacts& f) {
         f.place.freeSpace.reset();
         f.place.folderTakesNewFiles = false;
     },
     CopyStep::kFail},
    {"a bitmap (sparse, say) larger than the free space",
     [](CopyFacts& f) { f.place.freeSpace = kBitmapSize - 1; }, CopyStep::kFail},
    {"a bitmap exactly as large as the free space",
     [](CopyFacts& f) { f.place.freeSpace = kBitmapSize; }, CopyStep::kReplaceThroughPendingFile},
    {"into the splash: the bitmap fits in the free space and the old splash's room",
     [](CopyFacts& f) {
         f.place.folderTakesNewFiles = false;
         f.place.freeSpace = 1;
         // 1 byte free plus 999 given back by the old splash make 1000, exactly the bitmap's size,
         // which is enough.
         f.splash.allocated = kBitmapSize - 1;
     },
     CopyStep::kCopyIntoTheSplash},
    {"into the splash: the bitmap does not fit in the free space and the old splash's room",
     [](CopyFacts& f) {
         f.place.folderTakesNewFiles = false;
         f.place.freeSpace = 1;
         f.splash.allocated = kBitmapSize - 2;
     },
     CopyStep::kFail},
    // A sparse old splash gives back only the blocks it takes, not its size.
    {"into a sparse splash: its size would make room, its blocks do not",
     [](CopyFacts& f) {
         f.place.folderTakesNewFiles = false;
         f.place.freeSpace = 1;
         f.splash.size = 100 * kBitmapSize;
         // The room is 1 + 4 = 5 bytes against 1000 needed; counting the size instead would give 1
         // + 100000.
         f.splash.allocated = 4;
     },
     CopyStep::kFail},
    {"a splash where links do not show (Wine): never written into",
     [](CopyFacts& f) {
         f.splash.linksShow = false;
         // Rules out the replace, as in the access-list row; without this line linksShow would not
         // change the answer, as the next row shows.
         f.replace.accessExact = false;
     },
     CopyStep::kLeaveTheSplash},
    {"a splash where links do not show is still replaced",
     [](CopyFacts& f) { f.splash.linksShow = false; }, CopyStep::kReplaceThroughPendingFile},
    {"a folder that lets no name go: the rename over the splash cannot be",
     [](CopyFacts& f) { f.place.namesCanGo = false; }, CopyStep::kCopyIntoTheSplash},
    {"extended attributes the new file cannot be given",
     [](CopyFacts& f) { f.replace.attributesKept = false; }, CopyStep::kCopyIntoTheSplash},
    {"a held splash, room for the copy into it but not for a pending file",
     [](CopyFacts& f) {
         f.replace.renameRefused = true;
         // 999 bytes cannot hold a pending file of 1000, but into the splash 999 + 1000 = 1999
         // count. Room is therefore judged for the route that the refused rename leaves open.
         f.place.freeSpace = kBitmapSize - 1;
     },
     CopyStep::kCopyIntoTheSplash},
    {"a bitmap beyond the file-size limit",
     [](CopyFacts& f) { f.place.largestFile = kBitmapSize - 1; }, CopyStep::kFail},
    {"a bitmap beyond the file-size limit, copied into the splash",
     [](CopyFacts& f) {
         f.place.largestFile = kBitmapSize - 1;
         f.place.folderTakesNewFiles = false;
     },
     CopyStep::kFail},
};

TEST(CopyDecision, EverySituationHasOneAnswer) {
    for (const DecisionRow& row : kDecisionRows) {
        SCOPED_TRACE(row.situation);
        // Built anew for each row, or one row's change would carry over into the next.
        CopyFacts facts = ordinaryCopy();
        row.change(facts);
        EXPECT_EQ(decideCopy(facts), row.step);
    }
}

}  // namespace
}  // namespace vantrelle
