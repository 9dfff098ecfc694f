// Writing a whole buffer to a descriptor, for the POSIX backend's files: the copy's and the
// error box's.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace vantrelle {

// Writes all of data; false on any error (a full disk included).
inline bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace vantrelle
