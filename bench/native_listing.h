// Where the native listing's time goes: the directory read, the name match and the status
// call that fetches each entry's attributes, each added in turn, against the POSIX backend's
// file search as a whole. Linux only, like the driver.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vantrelle::bench {

struct ListingAnatomy {
    std::size_t entries = 0;
    double read = 0;       // opendir and readdir, each name kept as a string
    double matched = 0;    // ... and the "*.bmp" match on each name
    double statted = 0;    // ... and a status call on each match, for its attributes
    double findFiles = 0;  // PosixOs::findFiles("*.bmp"), which does all of the above
};

// Best of the repetitions for each step.
ListingAnatomy dissectListing(const std::filesystem::path& folder, int repetitions);

}  // namespace vantrelle::bench
