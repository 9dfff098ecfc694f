// The steps the splash copy is made of, one system's each: the narrow interface the copy's one
// sequence (platform/splash_copy.h) stands over. Every step acts on a handle it is given, so
// that a check and the action after it meet the same file; none decides anything. What the
// steps mean is the same on every system, and each says where a system can do less.
#pragma once

#include "platform/copy_decision.h"
#include "platform/file_location.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrelle {

enum class FileKind {
    kPlainFile,  // a file on a disk
    kFolder,
    kLink,       // a symbolic link or another reparse point, opened as itself
    kOther,      // a FIFO, a socket, a device, a pipe: nothing the copy reads or writes
};

// What the copy reads of an open file.
struct OpenFileFacts {
    FileKind kind = FileKind::kOther;
    FileIdentity identity;
    std::uint32_t names = 1;  // hard links
    std::uint64_t size = 0;   // bytes
    // Bytes of room the file takes on its disk (its allocated blocks): what writing into it
    // needs no new room for. Less than its size for a sparse file.
    std::uint64_t allocated = 0;
    bool ownedByThisAccount = false;
    // Its owner, in the system's own words (a user id, a SID), to tell two owners apart.
    std::string owner;
    // Attributes the system's copy refuses at its destination: read-only, hidden or system (on
    // POSIX: its owner may not write it).
    bool refusedAttributes = false;
};

class CopySystem {
public:
    // An open file or folder; what it holds is the system's.
    class File {
    public:
        virtual ~File() = default;
    };
    using Handle = std::unique_ptr<File>;

    virtual ~CopySystem() = default;

    // --- paths ------------------------------------------------------------------------------
    // The characters after which a path's folder part ends, and the separator of the paths
    // the system names (FileLocation) and takes (lookAt's relative paths).
    virtual std::string_view folderDelimiters() const = 0;
    virtual char separator() const = 0;
    // Whether two names in a folder name the same entry (Windows ignores letter case).
    virtual bool sameName(std::string_view a, std::string_view b) const = 0;
    // Whether a lookup with no link followed (Links::kNone) sees every link on its way, so that
    // what it opens is the entry it names. False under Wine, where a Windows program sees no
    // Unix link and every lookup follows one.
    virtual bool seesLinks() const = 0;

    // --- opening, without a byte read or written ------------------------------------------
    // The folder the path names, its links followed; nullptr where it names none.
    virtual Handle openFolder(const std::string& path) = 0;

    enum class Links {
        // Followed only while the lookup stays beneath the folder; a link out of it refuses.
        kBeneath,
        // Followed wherever they lead, but for the links /proc makes to open files and
        // namespaces, which stand for no path at all.
        kAnywhere,
        // Not one followed: a link on the way refuses, a link at the last name is opened as
        // itself (where the system can see it).
        kNone,
    };
    enum class Refusal {
        kNone,
        kMissing,
        kLeadsOut,     // kBeneath: a link led out of the folder
        kCannotHere,   // the system cannot look up so (kBeneath without openat2, on Windows)
        kOther,
    };
    struct Opened {
        Handle file;
        Refusal refusal = Refusal::kNone;
    };
    // Opens relative, a name or names joined by separator(), beneath folder. Nothing is read:
    // the handle is for facts, locations and the steps below. A FIFO, device or a file of
    // another program's lease neither blocks the open nor notices it.
    virtual Opened lookAt(const File& folder, const std::string& relative, Links links) = 0;

    virtual std::optional<OpenFileFacts> factsOf(const File& file) = 0;
    // Whether this process may open the file for writing (asked of the splash alone).
    virtual bool mayWrite(const File& file) = 0;
    // Where the system names the open file (see FileLocation); nothing where it does not tell.
    virtual std::optional<FileLocation> locate(const File& file) = 0;
    // The user's own VirtualStore folder, as the system names it, where this process's writes
    // under a protected folder are sent to a copy there (Windows file virtualization); nothing
    // where the process is not virtualized, the system has no such thing, or under Wine.
    virtual std::optional<FileLocation> virtualStore() = 0;

    // The very file looked at, opened for reading; nullptr where it cannot be.
    virtual Handle openForReading(const File& looked) = 0;
    // The entry name of folder, a link at the name not followed, opened for writing and shared
    // with readers alone, so that no other writer (another run) writes meanwhile; nullptr
    // where it cannot be.
    virtual Handle openForWriting(const File& folder, const std::string& name) = 0;

    // --- the folder and its disk -------------------------------------------------------------
    // The free room, the file-size limit, and whether the folder takes new files and lets
    // names go, as far as the system tells before anything is made.
    virtual PlaceFacts placeFacts(const File& folder) = 0;
    // Visits the names of folder's entries; nothing where it cannot be listed.
    virtual void listNames(const File& folder,
                           const std::function<void(std::string_view name)>& visit) = 0;

    // --- new files ----------------------------------------------------------------------------
    // 64 bits no other process can foresee; nothing where the system's random source fails.
    virtual std::optional<std::uint64_t> unforeseeableBits() = 0;

    enum class Made { kMade, kNameTaken, kFolderRefuses, kNoUnnamedFiles, kFailed };
    struct MadeFile {
        Handle file;
        Made made = Made::kFailed;
        // Locks keep other runs out here (false: a file system without working locks).
        bool locksWork = true;
    };
    // A new file in folder that this call made, never anything that was there: under name,
    // exclusively (any entry at the name refuses, a dangling link included), or without a
    // name where name is empty (kNoUnnamedFiles where the system makes no such files). It is
    // held or locked from before it has a name until it goes, so that another run tells it
    // from a leftover, and it goes with its handle, whatever name it has, unless renamed over
    // the splash. private: readable and writable by this account alone until given access
    // (else what any new file in the folder gets).
    virtual MadeFile makeFile(const File& folder, const std::string& name, bool isPrivate) = 0;
    enum class Named { kNamed, kNameTaken, kFailed };
    // Gives the unnamed file a name in folder, exclusively.
    virtual Named giveName(File& made, const File& folder, const std::string& name) = 0;
    // Gives made the splash's owner, group, permission bits, access list and extended
    // attributes where the system lets this process set them (Windows sets nothing: its
    // access would come out wider than asked); false where one was refused.
    virtual bool giveWhatItHas(File& made, const File& splash) = 0;
    // What of the splash made has, as read back from both.
    virtual ReplaceFacts compareWith(const File& made, const File& splash) = 0;
    // Lets the owner of a new file write it (a umask may have taken that away); false where it
    // cannot.
    virtual bool letItsOwnerWrite(File& made) = 0;

    enum class Renamed { kRenamed, kRefused, kFailed };
    // Renames made over the entry name of folder (which it replaces, a link itself and never
    // what it points to). kRefused: the system lets the name not go (a holder, a folder that
    // lets no name go).
    virtual Renamed renameOver(File& made, const File& folder, const std::string& name) = 0;

    // --- bytes --------------------------------------------------------------------------------
    // Copies count bytes from fromOffset of from to toOffset of to; false unless all of them
    // were (a read that would wait, a full disk, a source that ends early).
    virtual bool copyBytes(const File& from, std::uint64_t fromOffset, File& to,
                           std::uint64_t toOffset, std::uint64_t count) = 0;
    // Reads count bytes at offset of from into into, or writes count bytes of data at offset of
    // to; false unless all of them were.
    virtual bool readBytes(const File& from, std::uint64_t offset, char* into,
                           std::size_t count) = 0;
    virtual bool writeBytes(File& to, std::uint64_t offset, const char* data,
                            std::size_t count) = 0;
    // Makes the file size bytes long: cut, or grown without data.
    virtual bool setSize(File& file, std::uint64_t size) = 0;
    enum class Locked { kLocked, kHeld, kNoWorkingLocks };
    // Keeps other runs from writing the file while this one holds it.
    virtual Locked lock(File& file) = 0;
    // Closes a file written into, true where everything written reached it.
    virtual bool close(Handle written) = 0;

    // --- leftovers ----------------------------------------------------------------------------
    // The entry name of folder, nothing followed, held so that no other run holds it; nullptr
    // where a run holds it (its lock, its handle) or it cannot be. locksWork false: nobody can
    // tell a held file from a leftover here.
    struct Claimed {
        Handle file;
        bool locksWork = true;
    };
    virtual Claimed claim(const File& folder, const std::string& name) = 0;
    // Removes the entry name that claimed was opened at, only while it still is that file.
    virtual void remove(Handle claimed, const File& folder, const std::string& name) = 0;
};

}  // namespace vantrelle
