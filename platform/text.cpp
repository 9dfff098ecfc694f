// Run-time string helpers; see text.h.
#include "platform/text.h"

namespace vantrelle {

std::string upperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Bytes of a multi-byte UTF-8 character never fall in this range, so such characters pass
        // through whole.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::string folderPart(std::string_view path, std::string_view delimiters) {
    const auto last = path.find_last_of(delimiters);
    if (last == std::string_view::npos) return {};
    // The delimiter stays, so a name can be appended directly: "a/b.bmp" with "/" gives last = 1
    // and "a/".
    return std::string(path.substr(0, last + 1));
}

}  // namespace vantrelle
