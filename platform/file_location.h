// Where an open file lies, as a system names it, and which file it is: the portable part of
// the copy's location checks, so that every build's unit tests hold it to its rules. Whether
// a location is the open file's own is the copy's sequence to check (platform/splash_copy.h);
// here is only the comparison of names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrelle {

// Which file an open handle stands for: its device and inode, or its volume's serial number
// and its file index. Two handles of the same identity read and write the same bytes.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Where a system says an open file lies: its volume and its path from that volume's root
// ("/", "\"), names joined by the system's separator. The path may come from a lookup of the
// system's own, apart from the open (the text of a /proc link, the path a Windows handle
// names), so on its own it says where some file lies, not where this one does.
struct FileLocation {
    std::string volume;  // empty where one tree of paths holds every file (POSIX)
    std::string path;
    bool operator==(const FileLocation&) const = default;
};

// The part of file's path below folder's ("dlgsplash.bmp", "sub\x.bmp"), at any depth; nothing
// where file lies on another volume, or not below folder (a sibling "Uires2" of "Uires" is
// not below it). Letter case counts, which can only refuse a path, never admit one: both are
// named by the same system, and under Wine two folders may differ in letter case alone.
std::optional<std::string> pathBelow(const FileLocation& file, const FileLocation& folder,
                                     char separator);

// Where Windows file virtualization sends this process's writes under folder: the user's
// VirtualStore folder (store) followed by folder's path, which keeps no drive. Nothing
// without a store (a process that is not virtualized, a system without it, Wine), and where
// folder lies on another volume than the store: a game folder on another drive has the same
// path below the store as one on the store's own drive, and it is never virtualized there.
std::optional<FileLocation> virtualStoreFormOf(const FileLocation& folder,
                                               const std::optional<FileLocation>& store,
                                               char separator);

}  // namespace vantrelle
