// Where an open file lies, compared by name; see file_location.h.
#include "platform/file_location.h"

namespace vantrelle {
namespace {

// A volume's root, a lone separator, comes out empty, so both callers can treat it like any other
// folder.
std::string_view withoutTrailingSeparators(std::string_view path, char separator) {
    while (!path.empty() && path.back() == separator) path.remove_suffix(1);
    return path;
}

}  // namespace

std::optional<std::string> pathBelow(const FileLocation& file, const FileLocation& folder,
                                     char separator) {
    // Both must be paths from a volume's root, on the same volume.
    if (file.volume != folder.volume || folder.path.empty() || folder.path.front() != separator) {
        return std::nullopt;
    }
    const std::string_view root = withoutTrailingSeparators(folder.path, separator);
    const std::string_view path = file.path;
    // The length test comes first because it keeps path[root.size()] in range and leaves rest at
    // least one character. With folder "/" root is empty, so "/a.bmp" passes on its leading
    // separator and yields "a.bmp".
    if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root ||
        path[root.size()] != separator) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(root.size() + 1);
    // With folder "/g", the path "/g//x" leaves "/x" and is refused here.
    if (rest.front() == separator) return std::nullopt;  // no name of its own
    return std::string(rest);
}

std::optional<FileLocation> virtualStoreFormOf(const FileLocation& folder,
                                               const std::optional<FileLocation>& store,
                                               char separator) {
    if (!store || store->volume != folder.volume || store->path.empty() ||
        store->path.front() != separator || folder.path.empty() ||
        folder.path.front() != separator) {
        return std::nullopt;
    }
    // The folder's leading separator, checked above, is what joins the two: "\U\VirtualStore" and
    // "\Games\Fly\" give "\U\VirtualStore\Games\Fly", while a folder "\" gives the store itself.
    return FileLocation{store->volume,
                        std::string(withoutTrailingSeparators(store->path, separator)) +
                            std::string(withoutTrailingSeparators(folder.path, separator))};
}

}  // namespace vantrelle
