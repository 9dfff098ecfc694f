// libFuzzer target for the command-line splitter and joiner: checks their properties against
// an independent model of the quoting rules, not just the absence of crashes.
#include "runtime/command_line.h"
#include "tests/support/command_line_join.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Fails the run loudly; libFuzzer saves the input that got here.
void require(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "command_line_fuzzer: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

bool isSeparatorByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x20;
}

// The rules of command_line.h written as a character-at-a-time state machine, deliberately
// unlike the splitter's look-ahead loops, so that a shared mistake is unlikely:
// between arguments, separators and "" pairs are skipped; inside an argument a quote toggles
// the quoted state, a separator outside quotes ends the argument, every other byte is kept;
// the input ends an argument, quoted or not; the first empty argument ends the list.
Args modelSplit(std::string_view line) {
    line = line.substr(0, line.find('\0'));  // the system's string ends at a NUL
    Args arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!inArgument) {
            if (isSeparatorByte(c)) continue;
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                ++i;  // the pair's second quote
                continue;
            }
            inArgument = true;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && isSeparatorByte(c)) {
            if (current.empty()) return arguments;
            arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
        }
    }
    if (inArgument && !current.empty()) arguments.push_back(current);
    return arguments;
}

// An argument vector made of the input's NUL-separated pieces, keeping the ones the joiner
// promises to carry through (not empty, no double quote), behind a program name that needs
// quoting.
Args argumentVectorOf(std::string_view data) {
    Args argv{"C:\\Program Files\\Vantrelle\\Vantrelle.exe"};
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = data.find('\0', start);
        const std::string_view piece = data.substr(start, end - start);
        if (!piece.empty() && piece.find('"') == std::string_view::npos) {
            argv.emplace_back(piece);
        }
        if (end == std::string_view::npos) return argv;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string input(bytes.begin(), bytes.end());

    const Args arguments = vantrelle::splitCommandLine(input);
    for (const std::string& argument : arguments) {
        require(!argument.empty(), "split yielded an empty argument", input);
        require(argument.find('"') == std::string::npos, "an argument holds a double quote",
                input);
        require(argument.find('\0') == std::string::npos, "an argument holds a NUL", input);
    }
    // The model keeps a separator only where it stood inside quotes, so equal results also
    // mean no unquoted separator leaked into an argument.
    require(arguments == modelSplit(input), "split differs from the model", input);

    const Args argv = argumentVectorOf(input);
    const std::string joined = vantrelle::joinCommandLine(argv);
    require(joined.find('\0') == std::string::npos, "the joined line holds a NUL", input);
    require(vantrelle::splitCommandLine(joined) == argv, "split(join(argv)) != argv", input);
    return 0;
}
