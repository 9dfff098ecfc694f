// The stand-in target's record (see stub_target.cpp): "key=value" lines, read into a map.
// Portable on purpose, with no system headers, so that every test driver and the benchmark
// read the record the same way, whichever system they are built for.
#pragma once

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrelle::testing {

using TargetRecord = std::map<std::string, std::string>;

// The record's lines as keys and values; a line without '=' is skipped, and a value runs to
// the end of its line (a carriage return before the line break is dropped).
inline TargetRecord parseTargetRecord(std::string_view text) {
    TargetRecord record;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        record[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return record;
}

// The value of key as a whole number; nullopt when it is missing or not one.
inline std::optional<long long> recordNumber(const TargetRecord& record, const std::string& key) {
    const auto found = record.find(key);
    if (found == record.end()) return std::nullopt;
    const std::string& text = found->second;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace vantrelle::testing
