// Small file helpers that the POSIX backend's files share: writing a whole buffer (the copy,
// the error box) and reading a link whole (the program's own path, where a file really is).
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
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

// The text of the link at path, however long, growing the buffer until it fits; nullopt with
// errno set where it cannot be read.
inline std::optional<std::string> readLinkWhole(const std::string& path) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace vantrelle
