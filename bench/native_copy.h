// What the launcher's way of copying costs against the ways it could do without: the POSIX
// backend writes a new file beside the destination and renames it over the old one (so a
// crash never leaves half a splash), where cp truncates the destination and writes into it.
// Linux only, like the driver.
#pragma once

#include "bench/report.h"

#include <filesystem>

namespace vantrelle::bench {

struct CopyAnatomy {
    Summary backend;          // PosixOs::copyFile
    Summary renameOver;       // new file beside, copied, renamed over the old one
    Summary removeAndRename;  // the same, with the old one removed before the rename
    Summary exchange;         // new file beside, swapped with the old one, the old one removed
    Summary truncateInPlace;  // the old file truncated and written into, as cp does
};

// Copies source over destination (an existing file) each way, the ways taking turns, with the
// disk settled before each copy. Medians of the runs.
CopyAnatomy dissectCopy(const std::filesystem::path& source,
                        const std::filesystem::path& destination, int runs);

}  // namespace vantrelle::bench
