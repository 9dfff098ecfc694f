// Command-line splitting; see command_line.h for the rules.
#include "runtime/command_line.h"

namespace vantrelle {
namespace {

// Separators are compared as unsigned bytes: bytes from 0x80 up belong to arguments.
bool isSeparator(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte != 0 && byte <= 0x20;
}

// Reads one argument starting at pos and moves pos past it.
std::string nextArgument(std::string_view line, std::size_t& pos) {
    for (;;) {
        while (pos < line.size() && isSeparator(line[pos])) ++pos;
        if (pos + 1 < line.size() && line[pos] == '"' && line[pos + 1] == '"') {
            pos += 2;  // an empty pair where an argument begins counts as a separator
        } else {
            break;
        }
    }
    std::string argument;
    while (pos < line.size() && line[pos] != '\0' && !isSeparator(line[pos])) {
        if (line[pos] == '"') {
            ++pos;
            while (pos < line.size() && line[pos] != '\0' && line[pos] != '"') {
                argument += line[pos++];
            }
            if (pos < line.size() && line[pos] == '"') ++pos;
        } else {
            argument += line[pos++];
        }
    }
    return argument;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    // A NUL ends the text, as it would end the system's string.
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> arguments;
    std::size_t pos = 0;
    for (;;) {
        std::string argument = nextArgument(line, pos);
        if (argument.empty()) break;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace vantrelle
