// The situations the splash copy meets, each with the one outcome every backend gives: one
// table, and each backend test a driver of it (the POSIX backend's test on real folders, the
// Windows backend's test under Wine in the 64-bit and the shipped 32-bit build). A driver sets
// a row up in a fresh game folder (Uires/dlgsplash.bmp holding the old splash, SplashScreens/
// holding the bitmap), calls the backend's copyFile(bitmap, splash) and then checks:
//   - the splash's content: the bitmap's bytes, or the old splash's;
//   - that nothing else changed: the splash's owner, group, permission bits and access list
//     are what they were, nothing but the splash is in Uires, and no file outside the game
//     folder changed;
//   - where the row says so, that the file at the splash's name is still the old one (the
//     bitmap was written into it) or a new one (renamed into place).
// A driver that cannot set a row up on its system (an access list, chattr, a small disk, root)
// says SKIPPED with why. Portable and header-only.
#pragma once

namespace vantrelle::testing {

enum class CopySituation {
    kPlainReplace,
    kNoOldSplash,
    kReadOnlySplash,
    kHiddenSplash,              // Windows only: Linux has no hidden attribute but a name's dot
    kSystemSplash,              // Windows only
    kLinkAtTheSplash,           // Uires/dlgsplash.bmp a symbolic link to a file outside
    kSplashWithASecondName,     // Uires/dlgsplash.bmp hard-linked to a saved original beside it
    kLinkInsideThePack,         // the bitmap a relative link to another bitmap in the pack
    kLinkOutsideThePack,        // the bitmap a link to a readable file outside the pack
    kSecondNameOfAnotherOwner,  // the bitmap a hard link to a file another account owns
    kFifoBitmap,
    kFifoAtTheSplash,
    kHeldSplash,                // another program holds the splash open (the rename is refused)
    kUiresTakesNoNewFile,       // Uires mode 0555, run by an account that is not root
    kAppendOnlyUires,           // chattr +a Uires: new names, but none removed or replaced
    kSplashOfAnotherOwner,      // the splash belongs to another account, and this run may write it
    kAccessListOnTheSplash,     // setfacl -m u:<account>:--- on the splash
    kDefaultAccessListOnUires,  // setfacl -d -m u:<account>:r Uires, the splash without one
    kFullDisk,                  // no room for the bitmap
    kSparseBitmap,              // a bitmap larger than the free space, nearly all holes
    kPlantedPendingFile,        // another account's files at every pending name it can guess
    kKilledMidCopy,             // the run killed while it writes
    // A link through /proc into another mount namespace, where a folder of the pack has a
    // private file bound over it: named there by a path inside the pack.
    kLinkIntoAnotherNamespace,
    // A link to a file held open through a name in the pack that was removed since: /proc
    // names it "<pack>/sub/f (deleted)", though its only name left lies outside.
    kLinkToARemovedName,
    kDeepInsideThePack,         // the bitmap's real path longer than the system's path limit
    kFileSizeLimit,             // the run's file-size limit (ulimit -f) below the bitmap's size
    kUnlistableAppendOnlyUires, // chattr +a Uires, mode 0300: new names, none listed or removed
    kNewSplashUnderAStrictUmask,  // no old splash, the run's umask 0277
    kUserAttributesOnTheSplash,   // setfattr -n user.* on the splash
    kPackAtADriveRoot,          // SplashScreens a link to a folder that is a drive's root
    kLinkIntoTheVirtualStore,   // the splash a link to its VirtualStore form under the profile
    kSparseOldSplash,           // copied into: the old splash large but nearly all holes
    kPlantedAtTheForeseenName,  // a file planted at the one pending name a fault hook foresees
    kAccessSetsTakeNoEffect,    // the calls that give the new file access say so and do nothing
    kNewFileOfAnotherOwner,     // the new file's owner reads as another than the splash's
};

enum class SplashAfter {
    kNewContent,  // the splash holds the bitmap's bytes
    kOldContent,  // the splash is as it was
};

// Which file holds the splash's name afterwards, where it matters.
enum class SplashFile {
    kEither,
    kSameFile,  // written into: the same file as before
    kNewFile,   // renamed into place
};

struct CopyCase {
    const char* label;  // the test's name, where a driver makes one test of each row
    CopySituation situation;
    SplashAfter after;
    SplashFile file = SplashFile::kEither;
};

inline constexpr CopyCase kCopyCases[] = {
    {"PlainReplace", CopySituation::kPlainReplace, SplashAfter::kNewContent, SplashFile::kNewFile},
    {"NoOldSplash", CopySituation::kNoOldSplash, SplashAfter::kNewContent},
    {"ReadOnlySplash", CopySituation::kReadOnlySplash, SplashAfter::kOldContent},
    {"HiddenSplash", CopySituation::kHiddenSplash, SplashAfter::kOldContent},
    {"SystemSplash", CopySituation::kSystemSplash, SplashAfter::kOldContent},
    {"LinkAtTheSplash", CopySituation::kLinkAtTheSplash, SplashAfter::kOldContent},
    {"SplashWithASecondName", CopySituation::kSplashWithASecondName, SplashAfter::kNewContent,
     SplashFile::kNewFile},
    {"LinkInsideThePack", CopySituation::kLinkInsideThePack, SplashAfter::kNewContent},
    {"LinkOutsideThePack", CopySituation::kLinkOutsideThePack, SplashAfter::kOldContent},
    {"SecondNameOfAnotherOwner", CopySituation::kSecondNameOfAnotherOwner,
     SplashAfter::kOldContent},
    {"FifoBitmap", CopySituation::kFifoBitmap, SplashAfter::kOldContent},
    {"FifoAtTheSplash", CopySituation::kFifoAtTheSplash, SplashAfter::kOldContent},
    {"HeldSplash", CopySituation::kHeldSplash, SplashAfter::kNewContent, SplashFile::kSameFile},
    {"UiresTakesNoNewFile", CopySituation::kUiresTakesNoNewFile, SplashAfter::kNewContent,
     SplashFile::kSameFile},
    {"AppendOnlyUires", CopySituation::kAppendOnlyUires, SplashAfter::kNewContent,
     SplashFile::kSameFile},
    {"SplashOfAnotherOwner", CopySituation::kSplashOfAnotherOwner, SplashAfter::kNewContent},
    {"AccessListOnTheSplash", CopySituation::kAccessListOnTheSplash, SplashAfter::kNewContent},
    {"DefaultAccessListOnUires", CopySituation::kDefaultAccessListOnUires,
     SplashAfter::kNewContent},
    {"FullDisk", CopySituation::kFullDisk, SplashAfter::kOldContent},
    {"SparseBitmap", CopySituation::kSparseBitmap, SplashAfter::kOldContent},
    {"PlantedPendingFile", CopySituation::kPlantedPendingFile, SplashAfter::kNewContent},
    {"KilledMidCopy", CopySituation::kKilledMidCopy, SplashAfter::kOldContent},
    {"LinkIntoAnotherNamespace", CopySituation::kLinkIntoAnotherNamespace,
     SplashAfter::kOldContent},
    {"LinkToARemovedName", CopySituation::kLinkToARemovedName, SplashAfter::kOldContent},
    {"DeepInsideThePack", CopySituation::kDeepInsideThePack, SplashAfter::kNewContent},
    {"FileSizeLimit", CopySituation::kFileSizeLimit, SplashAfter::kOldContent},
    {"UnlistableAppendOnlyUires", CopySituation::kUnlistableAppendOnlyUires,
     SplashAfter::kNewContent, SplashFile::kSameFile},
    {"NewSplashUnderAStrictUmask", CopySituation::kNewSplashUnderAStrictUmask,
     SplashAfter::kNewContent},
    {"UserAttributesOnTheSplash", CopySituation::kUserAttributesOnTheSplash,
     SplashAfter::kNewContent, SplashFile::kNewFile},
    {"PackAtADriveRoot", CopySituation::kPackAtADriveRoot, SplashAfter::kOldContent},
    {"LinkIntoTheVirtualStore", CopySituation::kLinkIntoTheVirtualStore,
     SplashAfter::kOldContent},
    {"SparseOldSplash", CopySituation::kSparseOldSplash, SplashAfter::kOldContent},
    {"PlantedAtTheForeseenName", CopySituation::kPlantedAtTheForeseenName,
     SplashAfter::kOldContent},
    {"AccessSetsTakeNoEffect", CopySituation::kAccessSetsTakeNoEffect, SplashAfter::kNewContent,
     SplashFile::kSameFile},
    {"NewFileOfAnotherOwner", CopySituation::kNewFileOfAnotherOwner, SplashAfter::kNewContent,
     SplashFile::kSameFile},
};

}  // namespace vantrelle::testing
