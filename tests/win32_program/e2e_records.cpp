// Records of the stand-in target; see e2e_records.h.
#include "tests/win32_program/e2e_records.h"

#include "tests/win32_program/e2e_files.h"

#include <cctype>

namespace e2e {

std::optional<Record> readRecord(const std::string& path) {
    const std::optional<std::string> text = readFile(path);
    if (!text) return std::nullopt;
    return vantrelle::testing::parseTargetRecord(*text);
}

std::optional<Record> waitForRecord(const std::string& path, std::chrono::milliseconds bound) {
    std::optional<Record> record;
    // Each try overwrites the record, so a wait that runs out returns the last, empty read.
    waitUntil([&] { return (record = readRecord(path)).has_value(); }, bound);
    return record;
}

bool staysAbsent(const std::string& path, std::chrono::milliseconds wait) {
    // The file's mere existence ends the wait, even if its text would not parse yet.
    return !waitUntil([&] { return exists(path); }, wait);
}

bool samePath(std::string a, std::string b) {
    // Both are copies, changed in place. "C:\Game\" loses its backslash; "C:\", three characters
    // long, keeps it, as "C:" alone means another directory.
    for (std::string* path : {&a, &b}) {
        while (path->size() > 3 && path->back() == '\\') path->pop_back();
        // Without the unsigned cast, a negative char would be undefined behaviour in tolower.
        for (char& c : *path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return a == b;
}

}  // namespace e2e
