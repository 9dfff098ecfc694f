// Owners of the POSIX handles: a file descriptor and an open directory stream.
#pragma once

#include "platform/unique_handle.h"

#include <dirent.h>
#include <unistd.h>

namespace vantrelle {

struct DescriptorTraits {
    using Handle = int;
    static int invalid() { return -1; }
    static void close(int fd) { ::close(fd); }
};
using FileDescriptor = UniqueHandle<DescriptorTraits>;

struct DirectoryTraits {
    using Handle = DIR*;
    static DIR* invalid() { return nullptr; }
    static void close(DIR* dir) { ::closedir(dir); }
};
using DirectoryHandle = UniqueHandle<DirectoryTraits>;

}  // namespace vantrelle
