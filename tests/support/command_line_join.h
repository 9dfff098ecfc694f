// The reverse of splitCommandLine, for the tests and the fuzzer that check the splitter by
// round trips: joins arguments into a command-line text that splitCommandLine turns back into
// the same arguments, as long as none is empty or holds a double quote (the system's quoting
// has no way to write those; a double quote is passed through as it stands).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace vantrelle {

inline std::string joinCommandLine(const std::vector<std::string>& arguments) {
    // Bytes 0x01 to 0x20 separate arguments; an argument holding one is quoted whole.
    const auto separates = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte != 0 && byte <= 0x20;
    };
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        if (argument.empty() || std::ranges::any_of(argument, separates)) {
            line += '"';
            line += argument;
            line += '"';
        } else {
            line += argument;
        }
    }
    return line;
}

}  // namespace vantrelle
