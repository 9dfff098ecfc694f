// The splash copy's one sequence; see splash_copy.h.
//
// The order of a copy:
//   1. look at the bitmap beneath the splash folder and at the splash beneath Uires, without a
//      byte read, and read the facts off those very handles: where each lies is taken from the
//      system only where the same location, opened again beneath its folder, is the same file;
//   2. ask the decision;
//   3. replace: open the very bitmap looked at for reading, remove what killed runs left, make
//      this run's own pending file beside the splash, give it what the splash has and read that
//      back, write the bitmap into it, name it and rename it over the splash; or
//      copy into the splash: open the splash's entry for writing, check it is the very file
//      looked at, lock it, ask the decision again on its facts, and write the bitmap into it,
//      the part past the old end first;
//   4. a step that finds a fact against it says so, and the decision is asked again.
// Nothing the sequence has not checked is read, and nothing but the splash it checked, or a
// file of its own, is written.
#include "platform/splash_copy.h"

#include "runtime/text.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vantrelle {
namespace {

using Handle = CopySystem::Handle;
using Links = CopySystem::Links;
using Refusal = CopySystem::Refusal;

constexpr std::string_view kPendingEnd = ".new";
constexpr std::size_t kPendingDigits = 16;

// What a step came to: done, failed (the splash as it was), or a fact found against it, so
// that the decision is asked again.
enum class Carried { kDone, kFailed, kFactsChanged };

class SplashCopy {
public:
    explicit SplashCopy(CopySystem& system) : system_(system) {}

    // False where the copy cannot even begin: no bitmap to look at, no folder for the splash.
    bool lookAtEverything(const std::string& source, const std::string& destination) {
        const std::string_view delimiters = system_.folderDelimiters();
        const std::string packPath = folderPart(source, delimiters);
        const std::string uiresPath = folderPart(destination, delimiters);
        bitmapName_ = source.substr(packPath.size());
        splashName_ = destination.substr(uiresPath.size());
        if (bitmapName_.empty() || splashName_.empty()) return false;
        pack_ = system_.openFolder(packPath);
        uires_ = system_.openFolder(uiresPath);
        if (!pack_ || !uires_ || !lookAtTheBitmap()) return false;
        lookAtTheSplash();
        facts_.place = system_.placeFacts(*uires_);
        return true;
    }

    bool carryOut() {
        for (int asked = 0; asked < kDecisionsAtMost; ++asked) {
            Carried carried = Carried::kFailed;
            switch (decideCopy(facts_)) {
                case CopyStep::kLeaveTheSplash:
                case CopyStep::kFail: return false;
                case CopyStep::kReplaceThroughPendingFile:
                    carried = replaceThroughPendingFile();
                    break;
                case CopyStep::kCopyIntoTheSplash: carried = copyIntoTheSplash(); break;
            }
            if (carried != Carried::kFactsChanged) return carried == Carried::kDone;
        }
        return false;
    }

private:
    // --- where a file lies -------------------------------------------------------------------

    // Whether the open file lies beneath folder, at any depth (or as the entry name of the
    // folder itself). The system names a location for each; that names where the file lies
    // only where the same path, opened again beneath the folder's own handle with no link
    // followed, is the same file, and is named alike again: a name changed between the open
    // and the naming (a link put in, a file removed), another mount namespace's path, a path of
    // a file whose name is gone all name another file or none. Under file virtualization the
    // user's copy of a file beneath the folder counts as beneath it: opened again beneath the
    // folder, the system gives that copy.
    bool liesBeneath(const CopySystem::File& file, const CopySystem::File& folder,
                     const std::optional<std::string_view>& asName = std::nullopt) {
        const std::optional<FileLocation> fileAt = system_.locate(file);
        const std::optional<FileLocation> folderAt = system_.locate(folder);
        if (!fileAt || !folderAt) return false;
        const char separator = system_.separator();
        std::optional<std::string> rest = pathBelow(*fileAt, *folderAt, separator);
        if (!rest) {
            if (!virtualStore_) virtualStore_ = system_.virtualStore();
            if (const auto store = virtualStoreFormOf(*folderAt, *virtualStore_, separator)) {
                rest = pathBelow(*fileAt, *store, separator);
            }
        }
        if (!rest || (asName && !system_.sameName(*rest, *asName))) return false;
        return isNamedAt(file, folder, *rest, *fileAt);
    }

    // Whether the entry relative of folder, opened with no link followed, is file and lies where
    // it was found.
    bool isNamedAt(const CopySystem::File& file, const CopySystem::File& folder,
                   const std::string& relative, const FileLocation& found) {
        const CopySystem::Opened again = system_.lookAt(folder, relative, Links::kNone);
        if (!again.file || !sameFile(file, *again.file)) return false;
        return system_.locate(*again.file) == found;
    }

    bool sameFile(const CopySystem::File& a, const CopySystem::File& b) {
        const std::optional<OpenFileFacts> first = system_.factsOf(a);
        const std::optional<OpenFileFacts> second = system_.factsOf(b);
        return first && second && first->identity == second->identity;
    }

    // An entry of Uires opened with no link followed is that entry where the system sees links
    // (a lookup with no link refuses one, or opens it as itself); elsewhere (under Wine, where
    // a Windows program sees no Unix link) only where it is found to lie there as that name.
    bool isTheEntry(const CopySystem::File& file, std::string_view name) {
        return system_.seesLinks() || liesBeneath(file, *uires_, name);
    }

    // --- looking -----------------------------------------------------------------------------

    // The bitmap, looked at beneath the splash folder as that resolves: where the system keeps
    // a lookup beneath a folder, its links are followed while they stay inside; a link out of
    // it (an absolute one included), or a system without such lookups, leaves the links
    // followed wherever they lead and where the file lies to be checked.
    bool lookAtTheBitmap() {
        CopySystem::Opened looked = system_.lookAt(*pack_, bitmapName_, Links::kBeneath);
        bool inside = static_cast<bool>(looked.file);
        if (!looked.file) {
            if (looked.refusal != Refusal::kLeadsOut && looked.refusal != Refusal::kCannotHere) {
                return false;
            }
            looked = system_.lookAt(*pack_, bitmapName_, Links::kAnywhere);
            if (!looked.file) return false;
            inside = liesBeneath(*looked.file, *pack_) || isALinkFreeName(*looked.file);
        }
        const std::optional<OpenFileFacts> facts = system_.factsOf(*looked.file);
        if (!facts) return false;
        bitmap_ = std::move(looked.file);
        bitmapFacts_ = *facts;
        facts_.bitmap = {.plainFileOnDisk = facts->kind == FileKind::kPlainFile,
                         .insideThePack = inside,
                         .names = facts->names,
                         .ownedByThisAccount = facts->ownedByThisAccount,
                         .size = facts->size};
        return true;
    }

    // Where nothing names where a file lies (no /proc) and no lookup keeps beneath a folder: a
    // name of the pack that is no link is inside it, where the system sees links.
    bool isALinkFreeName(const CopySystem::File& file) {
        if (!system_.seesLinks()) return false;
        const CopySystem::Opened named = system_.lookAt(*pack_, bitmapName_, Links::kNone);
        return named.file && sameFile(file, *named.file);
    }

    // The splash, its entry in Uires opened as itself: a link at its name is that link.
    void lookAtTheSplash() {
        CopySystem::Opened looked = system_.lookAt(*uires_, splashName_, Links::kNone);
        if (!looked.file) {
            // One that is there but cannot even be looked at is one this process may not write.
            if (looked.refusal != Refusal::kMissing) facts_.splash.exists = true;
            return;
        }
        const std::optional<OpenFileFacts> facts = system_.factsOf(*looked.file);
        facts_.splash.exists = true;
        if (!facts) return;
        facts_.splash = splashFactsOf(*looked.file, *facts);
        splashFacts_ = *facts;
        splash_ = std::move(looked.file);
    }

    SplashFacts splashFactsOf(const CopySystem::File& file, const OpenFileFacts& facts) {
        return {.exists = true,
                .plainFileOnDisk = facts.kind == FileKind::kPlainFile,
                .isLink = facts.kind == FileKind::kLink || !isTheEntry(file, splashName_),
                .linksShow = system_.seesLinks(),
                .names = facts.names,
                .refusedAttributes = facts.refusedAttributes,
                .writable = system_.mayWrite(file),
                .size = facts.size,
                .allocated = facts.allocated};
    }

    // The very bitmap that was looked at, opened for reading: a plain file still, of the size
    // the room was checked for.
    Handle openTheBitmap() {
        Handle reading = system_.openForReading(*bitmap_);
        if (!reading) return nullptr;
        const std::optional<OpenFileFacts> facts = system_.factsOf(*reading);
        if (!facts || facts->identity != bitmapFacts_.identity ||
            facts->kind != FileKind::kPlainFile || facts->size != facts_.bitmap.size) {
            return nullptr;
        }
        return reading;
    }

    // Whether the bitmap read is still as large as it was: one that grew or shrank meanwhile is
    // not the bitmap the room was checked for, and was copied in part.
    bool stillTheSameSize(const CopySystem::File& reading) {
        const std::optional<OpenFileFacts> facts = system_.factsOf(reading);
        return facts && facts->size == facts_.bitmap.size;
    }

    // --- the pending file --------------------------------------------------------------------

    // What killed runs left under a pending name, where that can be told: a plain file with one
    // name, of this account or of the splash's owner, that no run holds (a live run holds its
    // file from before it has a name), found to be the entry it was claimed at. Anything else
    // stays. Nothing is removed where locks do not work: no run could tell a live run's file.
    void removeLeftovers() {
        std::vector<std::string> pending;
        system_.listNames(*uires_, [&](std::string_view name) {
            if (isPendingNameFor(name, splashName_)) pending.emplace_back(name);
        });
        for (const std::string& name : pending) {
            CopySystem::Claimed claimed = system_.claim(*uires_, name);
            if (!claimed.locksWork) return;
            if (!claimed.file) continue;
            const std::optional<OpenFileFacts> facts = system_.factsOf(*claimed.file);
            if (!facts || facts->kind != FileKind::kPlainFile || facts->names != 1) continue;
            const bool ours = facts->ownedByThisAccount ||
                              (splashFacts_ && facts->owner == splashFacts_->owner);
            if (!ours || !isTheEntry(*claimed.file, name)) continue;
            system_.remove(std::move(claimed.file), *uires_, name);
        }
    }

    struct Pending {
        Handle file;
        CopySystem::Made made = CopySystem::Made::kFailed;
        std::string name;  // empty while it has none
    };

    // This run's own new file beside the splash, made exclusively: without a name where the
    // system makes such files, else under a fresh name, found to be the entry of that name.
    Pending makePending(bool unnamed, bool isPrivate) {
        Pending pending;
        if (unnamed) {
            CopySystem::MadeFile made = system_.makeFile(*uires_, "", isPrivate);
            noteLocks(made);
            pending.made = made.made;
            pending.file = std::move(made.file);
            return pending;
        }
        for (int attempt = 0; attempt < kPendingNameAttempts; ++attempt) {
            const std::optional<std::uint64_t> bits = system_.unforeseeableBits();
            if (!bits) return pending;
            const std::string name = pendingNameFor(splashName_, *bits);
            CopySystem::MadeFile made = system_.makeFile(*uires_, name, isPrivate);
            noteLocks(made);
            pending.made = made.made;
            if (made.made == CopySystem::Made::kNameTaken) continue;
            if (made.made != CopySystem::Made::kMade) return pending;
            // The handle must stand for the entry it was made at: under Wine a link put at the
            // name in the instant after the making names another file.
            if (!isTheEntry(*made.file, name)) {
                pending.made = CopySystem::Made::kFailed;
                return pending;
            }
            pending.file = std::move(made.file);
            pending.name = name;
            return pending;
        }
        pending.made = CopySystem::Made::kFailed;
        return pending;
    }

    void noteLocks(const CopySystem::MadeFile& made) {
        if (!made.locksWork) facts_.place.workingLocks = false;
    }

    // Gives the complete unnamed file a fresh pending name.
    bool giveAName(Pending& pending) {
        for (int attempt = 0; attempt < kPendingNameAttempts; ++attempt) {
            const std::optional<std::uint64_t> bits = system_.unforeseeableBits();
            if (!bits) return false;
            std::string name = pendingNameFor(splashName_, *bits);
            switch (system_.giveName(*pending.file, *uires_, name)) {
                case CopySystem::Named::kNamed: pending.name = std::move(name); return true;
                case CopySystem::Named::kNameTaken: continue;
                case CopySystem::Named::kFailed: return false;
            }
        }
        return false;
    }

    // Whether the entry name of Uires, no link followed, is still file.
    bool stillNamedAt(const CopySystem::File& file, const std::string& name) {
        const CopySystem::Opened named = system_.lookAt(*uires_, name, Links::kNone);
        return named.file && sameFile(file, *named.file) && isTheEntry(file, name);
    }

    // --- the replace -------------------------------------------------------------------------

    // The new splash is written into this run's own new file beside the old one, given the old
    // one's owner, group, permission bits, access list and extended attributes before a byte
    // goes in (compared, where the system sets nothing), and renamed over it: a run killed at
    // any point leaves the old splash or the complete new one. Where no splash was, the new one
    // gets what any new file in Uires gets, and its owner may write it, so that the next run
    // does not take it for a read-only splash.
    Carried replaceThroughPendingFile() {
        const Handle reading = openTheBitmap();
        if (!reading) return Carried::kFailed;
        removeLeftovers();
        if (const std::optional<Carried> carried = replaceThrough(true, *reading)) return *carried;
        // No unnamed files here (vfat, exfat, CIFS, Windows), or an unnamed file cannot be
        // named: the copy is made again under a name from the start.
        return replaceThrough(false, *reading).value_or(Carried::kFailed);
    }

    // One replace through a pending file, unnamed or named; nullopt where an unnamed one cannot
    // be made or named for a reason a named one need not share.
    std::optional<Carried> replaceThrough(bool unnamed, const CopySystem::File& reading) {
        const bool replacing = facts_.splash.exists;
        Pending pending = makePending(unnamed, replacing);
        if (!pending.file) {
            if (pending.made == CopySystem::Made::kFolderRefuses) {
                facts_.place.folderTakesNewFiles = false;
                return Carried::kFactsChanged;
            }
            return unnamed ? std::nullopt : std::optional(Carried::kFailed);
        }
        if (replacing) {
            // Refusals show in what is read back.
            static_cast<void>(system_.giveWhatItHas(*pending.file, *splash_));
            facts_.replace = system_.compareWith(*pending.file, *splash_);
            const ReplaceFacts& replace = facts_.replace;
            if (!replace.ownerKept || !replace.accessExact || !replace.attributesKept) {
                return Carried::kFactsChanged;
            }
        } else if (!system_.letItsOwnerWrite(*pending.file)) {
            return Carried::kFailed;
        }
        const std::uint64_t size = facts_.bitmap.size;
        // Its full size first: where the file-size limit is below it, this fails (or, under
        // Wine, ends the process) before a byte is written.
        if (!system_.setSize(*pending.file, size) ||
            !system_.copyBytes(reading, 0, *pending.file, 0, size) || !stillTheSameSize(reading)) {
            return Carried::kFailed;
        }
        if (pending.name.empty() && !giveAName(pending)) return std::nullopt;
        // The rename goes by the pending name: it must still be this run's file, the moment
        // before (what another process puts there after this is what it could have put at the
        // splash's own name as well).
        if (!stillNamedAt(*pending.file, pending.name)) return Carried::kFailed;
        // Under Wine a holder refuses the rename, this process's own look at the splash too.
        splash_.reset();
        switch (system_.renameOver(*pending.file, *uires_, splashName_)) {
            case CopySystem::Renamed::kRenamed: return Carried::kDone;
            case CopySystem::Renamed::kFailed: return Carried::kFailed;
            case CopySystem::Renamed::kRefused: break;
        }
        facts_.replace.renameRefused = true;
        return Carried::kFactsChanged;
    }

    // --- the copy into the splash ------------------------------------------------------------

    // Writes the bitmap into the splash itself, which keeps everything but its content: only
    // into the very file looked at, a plain file with one name, found to be the splash's entry,
    // under its lock so that two runs never mix their bytes, and only where the decision, asked
    // again on the facts of that handle and the free room now, still says so. The first time
    // this step comes it opens and locks the splash and reads those facts (a fact found anew,
    // so that the decision is asked again); the second time it writes. The part past the old
    // end is written first, the only part that takes new room: should it fail, it is cut off
    // again and the old splash is as it was. A run killed while it writes the rest leaves a
    // splash part new.
    Carried copyIntoTheSplash() {
        if (!writing_) return openTheSplashForWriting();
        // The bitmap is read whole before a byte of the splash changes: one that the pack's
        // owner writes anew meanwhile can then only fail the copy, never leave the splash
        // holding bytes the bitmap never held as a whole.
        const std::uint64_t size = facts_.bitmap.size;
        if (size > kLargestBitmapWrittenIn) return Carried::kFailed;
        std::vector<char> bitmap(static_cast<std::size_t>(size));
        {
            const Handle reading = openTheBitmap();
            if (!reading || !system_.readBytes(*reading, 0, bitmap.data(), bitmap.size()) ||
                !stillTheSameSize(*reading)) {
                return Carried::kFailed;
            }
        }
        const std::uint64_t oldSize = facts_.splash.size;
        CopySystem::File& target = *writing_;
        const char* const bytes = bitmap.data();
        if (size > oldSize &&
            (!system_.setSize(target, size) ||
             !system_.writeBytes(target, oldSize, bytes + oldSize,
                                 static_cast<std::size_t>(size - oldSize)))) {
            system_.setSize(target, oldSize);
            return Carried::kFailed;
        }
        if (!system_.writeBytes(target, 0, bytes, static_cast<std::size_t>(std::min(size, oldSize))) ||
            (size < oldSize && !system_.setSize(target, size))) {
            return Carried::kFailed;
        }
        return system_.close(std::move(writing_)) ? Carried::kDone : Carried::kFailed;
    }

    Carried openTheSplashForWriting() {
        if (!splashFacts_) return Carried::kFailed;
        // This process's own look at the splash would keep out the open for writing shared with
        // readers alone, as it keeps out every other writer: it goes first. What was found of
        // it stays, and the file opened now must be that file.
        splash_.reset();
        Handle target = system_.openForWriting(*uires_, splashName_);
        if (!target) return Carried::kFailed;
        const std::optional<OpenFileFacts> facts = system_.factsOf(*target);
        if (!facts || facts->identity != splashFacts_->identity) return Carried::kFailed;
        switch (system_.lock(*target)) {
            case CopySystem::Locked::kLocked: break;
            case CopySystem::Locked::kHeld: return Carried::kFailed;  // another run writes it
            case CopySystem::Locked::kNoWorkingLocks:
                facts_.place.workingLocks = false;
                return Carried::kFactsChanged;
        }
        facts_.splash = splashFactsOf(*target, *facts);
        const PlaceFacts place = system_.placeFacts(*uires_);
        facts_.place.freeSpace = place.freeSpace;
        facts_.place.largestFile = place.largestFile;
        writing_ = std::move(target);
        return Carried::kFactsChanged;
    }

    CopySystem& system_;
    std::string bitmapName_;
    std::string splashName_;
    Handle pack_;
    Handle uires_;
    Handle bitmap_;  // looked at, not opened for reading
    OpenFileFacts bitmapFacts_;
    Handle splash_;  // looked at; let go before the rename
    std::optional<OpenFileFacts> splashFacts_;
    Handle writing_;  // the splash opened for writing and locked, once the copy into it begins
    std::optional<std::optional<FileLocation>> virtualStore_;
    CopyFacts facts_;
};

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string pendingNameFor(std::string_view splashName, std::uint64_t bits) {
    constexpr const char* kDigits = "0123456789abcdef";
    std::string digits(kPendingDigits, '0');
    for (std::size_t at = kPendingDigits; at-- > 0; bits >>= 4U) digits[at] = kDigits[bits & 0xFU];
    std::string name;
    name.reserve(1 + splashName.size() + 1 + digits.size() + kPendingEnd.size());
    name.append(".").append(splashName).append(".").append(digits).append(kPendingEnd);
    return name;
}

bool isPendingNameFor(std::string_view name, std::string_view splashName) {
    const std::size_t head = 1 + splashName.size() + 1;
    if (name.size() != head + kPendingDigits + kPendingEnd.size() || name.front() != '.' ||
        name.substr(1, splashName.size()) != splashName || name[head - 1] != '.' ||
        !name.ends_with(kPendingEnd)) {
        return false;
    }
    const std::string_view digits = name.substr(head, kPendingDigits);
    return std::all_of(digits.begin(), digits.end(), isLowerHexDigit);
}

bool copySplash(CopySystem& system, const std::string& source, const std::string& destination) {
    SplashCopy copy(system);
    return copy.lookAtEverything(source, destination) && copy.carryOut();
}

}  // namespace vantrelle
