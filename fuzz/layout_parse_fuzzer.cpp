// libFuzzer target for the stored-layout reader: any text either reads or fails with
// LayoutError, the typed accessors keep to the same rule, and what was read writes back out
// into a text that reads as the same layout.
#include "classlib/layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

namespace {

using vantrelle::LayoutError;
using vantrelle::LayoutIdentifier;
using vantrelle::LayoutObject;
using vantrelle::LayoutProperty;
using vantrelle::LayoutSet;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "layout_parse_fuzzer: %s\n", what);
    std::abort();
}

// Runs an accessor; it may refuse the value's type only with LayoutError.
template <class Access>
void tryAccess(Access access) {
    try {
        access();
    } catch (const LayoutError&) {
        // A value of another type: the class library reports this as a broken layout.
    }
}

void exerciseAccessors(const LayoutObject& object) {
    for (const LayoutProperty& property : object.properties) {
        tryAccess([&] { static_cast<void>(vantrelle::layoutInteger(property)); });
        tryAccess([&] { static_cast<void>(vantrelle::layoutString(property)); });
        tryAccess([&] { static_cast<void>(vantrelle::layoutIdentifier(property)); });
        tryAccess([&] { static_cast<void>(vantrelle::layoutBoolean(property)); });
        tryAccess([&] { static_cast<void>(vantrelle::layoutSet(property)); });
    }
    for (const LayoutObject& child : object.children) exerciseAccessors(child);
}

// Writes a layout back in the stored form. Strings need no escaping: the reader only ever
// yields strings without a double quote or a line break.
void write(const LayoutObject& object, std::string& text) {
    text += object.name + ": " + object.className + " {\n";
    for (const LayoutProperty& property : object.properties) {
        text += property.name + " = ";
        std::visit(
            [&text](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, long>) {
                    text += std::to_string(value);
                } else if constexpr (std::is_same_v<Value, std::string>) {
                    text += '"' + value + '"';
                } else if constexpr (std::is_same_v<Value, LayoutIdentifier>) {
                    text += value.name;
                } else {
                    static_assert(std::is_same_v<Value, LayoutSet>);
                    text += '[';
                    for (std::size_t i = 0; i < value.size(); ++i) {
                        if (i != 0) text += ", ";
                        text += value[i];
                    }
                    text += ']';
                }
            },
            property.value);
        text += '\n';
    }
    for (const LayoutObject& child : object.children) write(child, text);
    text += "}\n";
}

// Equal in everything but the line numbers, which depend on the text's shape.
bool sameLayout(const LayoutObject& a, const LayoutObject& b) {
    if (a.name != b.name || a.className != b.className) return false;
    if (a.properties.size() != b.properties.size() || a.children.size() != b.children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.properties.size(); ++i) {
        if (a.properties[i].name != b.properties[i].name ||
            a.properties[i].value != b.properties[i].value) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!sameLayout(a.children[i], b.children[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string text(bytes.begin(), bytes.end());

    LayoutObject layout;
    try {
        layout = vantrelle::parseLayout(text);
    } catch (const LayoutError&) {
        return 0;  // refused with a message, as it should; anything else escapes and aborts
    }
    exerciseAccessors(layout);

    std::string written;
    write(layout, written);
    LayoutObject reread;
    try {
        reread = vantrelle::parseLayout(written);
    } catch (const LayoutError& error) {
        std::fprintf(stderr, "layout_parse_fuzzer: written layout refused: %s\n%s\n",
                     error.what(), written.c_str());
        std::abort();
    }
    require(sameLayout(layout, reread), "written layout reads differently");
    return 0;
}
