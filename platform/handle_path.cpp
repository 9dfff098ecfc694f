// Where an open file really is; see handle_path.h.
#include "platform/handle_path.h"

#include <algorithm>

namespace vantrelle {
namespace {

char16_t lowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string_view withoutTrailingSeparators(std::u16string_view path) {
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    return path;
}

// What follows folder and one separator in path; nothing when path does not go on below folder
// (a sibling such as "\Games\Fly2" of "\Games\Fly" is not below it). The folder's own letter
// case counts: both paths are named by the system alike, and under Wine two folders may differ
// in letter case alone.
std::optional<std::u16string_view> below(std::u16string_view path, std::u16string_view folder) {
    folder = withoutTrailingSeparators(folder);
    if (path.size() <= folder.size() + 1 || path[folder.size()] != u'\\' ||
        path.substr(0, folder.size()) != folder) {
        return std::nullopt;
    }
    const std::u16string_view rest = path.substr(folder.size() + 1);
    if (rest.front() == u'\\') return std::nullopt;  // no name of its own
    return rest;
}

}  // namespace

std::optional<std::u16string> pathBelowFolder(std::u16string_view path,
                                              std::u16string_view folder,
                                              std::u16string_view virtualStore) {
    // Both are paths from a volume's root; anything else names nothing here.
    if (folder.empty() || folder.front() != u'\\') return std::nullopt;
    if (const auto rest = below(path, folder)) return std::u16string(*rest);
    if (virtualStore.empty() || virtualStore.front() != u'\\') return std::nullopt;
    // The VirtualStore folder comes from the user's profile, whose letter case the system
    // need not name the same way; the game's folder below it is named as the game's own is.
    const std::u16string_view store = withoutTrailingSeparators(virtualStore);
    if (path.size() <= store.size() || !sameNameIgnoringCase(path.substr(0, store.size()), store)) {
        return std::nullopt;
    }
    if (const auto rest = below(path.substr(store.size()), folder)) return std::u16string(*rest);
    return std::nullopt;
}

std::u16string virtualStoreOf(std::u16string_view localAppData) {
    if (localAppData.size() < 3 || localAppData[1] != u':' || localAppData[2] != u'\\') return {};
    const char16_t drive = lowerAscii(localAppData[0]);
    if (drive < u'a' || drive > u'z') return {};
    std::u16string store(withoutTrailingSeparators(localAppData.substr(2)));
    return store + u"\\VirtualStore";
}

bool sameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace vantrelle
