// Stored-layout reader: a small recursive-descent parser over lines; see layout.h.
#include "classlib/layout.h"

#include <cctype>
#include <limits>

namespace vantrelle {
namespace {

// The root object is parsed at depth 0, so 16 levels are accepted and a seventeenth is refused.
// The limit also bounds the recursion of parseObject, so hostile or broken nesting ends in a
// LayoutError instead of exhausting the stack.
constexpr int kMaxDepth = 16;  // layouts nest a form and its controls, never deeply

// Makes one pass over the text with a shared cursor, pos_, and its line number, line_. Each parse
// method starts on the first character of its construct and leaves pos_ just past the last. An
// error throws out of the whole parse, so no partial layout is returned. Nothing rewinds the
// cursor to the start, so a Parser serves for one document.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    LayoutObject parseDocument() {
        skipBlank();
        LayoutObject root = parseObject(0);
        skipBlank();
        // Trailing blanks and comments are already skipped, so a second top-level object lands
        // here.
        if (pos_ < text_.size()) fail("text after the end of the top-level object");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw LayoutError("layout line " + std::to_string(line_) + ": " + what);
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // The '\0' given at the end equals no character the grammar looks for, so callers can test
    // peek() without a bounds check. A NUL in the text looks the same, so code that must tell them
    // apart asks atEnd().
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    // Skips blanks, line breaks and comments.
    void skipBlank() {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == '\n') {
                // Line breaks are counted only here, so every other step must stop before '\n' or
                // error messages would give wrong lines.
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                while (!atEnd() && text_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    // Skips blanks within the current line only.
    void skipInline() {
        // Stopping at '\n' keeps an object's header, a property and a whole set each on one line.
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    static bool isNameStart(char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
    }
    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    }

    std::string parseName(const char* what) {
        if (!isNameStart(peek())) fail(std::string("expected ") + what);
        const std::size_t start = pos_;
        while (!atEnd() && isNameChar(text_[pos_])) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // A property name: names joined by dots.
    std::string parseDottedName() {
        std::string name = parseName("a property or object name");
        while (peek() == '.') {
            ++pos_;
            name += '.';
            name += parseName("a name after '.'");
        }
        return name;
    }

    void expect(char c) {
        skipInline();
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }

    LayoutObject parseObject(int depth) {
        if (depth >= kMaxDepth) fail("objects nested too deeply");
        LayoutObject object;
        object.line = line_;
        object.name = parseName("an object name");
        expect(':');
        skipInline();
        object.className = parseName("a class name");
        expect('{');
        for (;;) {
            skipBlank();
            if (atEnd()) fail("missing '}' for object " + object.name);
            if (peek() == '}') {
                ++pos_;
                return object;
            }
            const int line = line_;
            const std::size_t nameStart = pos_;
            const std::string name = parseDottedName();
            skipInline();
            if (peek() == ':' && name.find('.') == std::string::npos) {
                // Going back is enough because nothing since nameStart can cross a line break, so
                // line_ still fits. A dotted name before ':' takes the other branch and fails for
                // want of '='.
                pos_ = nameStart;  // a child object: re-read its name
                object.children.push_back(parseObject(depth + 1));
            } else {
                expect('=');
                skipInline();
                // Repeated names are not merged or refused; each is stored in text order.
                object.properties.push_back({name, parseValue(), line});
                skipInline();
                // A closing brace is refused here too: "Left = 1 }" fails, so '}' must stand on a
                // later line.
                if (!atEnd() && peek() != '\n' && peek() != '#') {
                    fail("unexpected text after the value of " + name);
                }
            }
        }
    }

    LayoutValue parseValue() {
        const char c = peek();
        if (c == '"') return parseString();
        if (c == '[') return parseSet();
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0) return parseInteger();
        if (isNameStart(c)) return LayoutIdentifier{parseName("a value")};
        fail("expected a value");
    }

    LayoutValue parseString() {
        ++pos_;
        const std::size_t start = pos_;
        while (!atEnd() && text_[pos_] != '"' && text_[pos_] != '\n') ++pos_;
        if (peek() != '"') fail("string not closed on its line");
        std::string value(text_.substr(start, pos_ - start));
        ++pos_;
        return value;
    }

    LayoutValue parseInteger() {
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (std::isdigit(static_cast<unsigned char>(peek())) == 0) fail("expected digits");
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(peek())) != 0) {
            const int digit = peek() - '0';
            // Tests before multiplying, since signed overflow is undefined. With a 32-bit long and
            // value 214748364, digit 7 gives a limit of 214748364 and passes, while digit 8 gives
            // 214748363 and fails.
            if (value > (std::numeric_limits<long>::max() - digit) / 10) fail("number too large");
            value = value * 10 + digit;
            ++pos_;
        }
        if (isNameChar(peek())) fail("unexpected character in a number");
        return negative ? -value : value;
    }

    LayoutValue parseSet() {
        ++pos_;
        LayoutSet members;
        skipInline();
        // The empty set is accepted only here; after a comma the loop demands a name, so "[a, ]"
        // fails.
        if (peek() == ']') {
            ++pos_;
            return members;
        }
        for (;;) {
            skipInline();
            members.push_back(parseName("a set member"));
            skipInline();
            if (peek() == ']') {
                ++pos_;
                return members;
            }
            expect(',');
        }
    }

    // Not owned: the caller's text must outlive the parse. Results hold copies, so they do not
    // depend on it afterwards.
    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// The reference points into the property, so it must not outlive it. Types must match exactly;
// nothing is converted.
template <class T>
const T& typed(const LayoutProperty& property, const char* typeName) {
    if (const T* value = std::get_if<T>(&property.value)) return *value;
    throw LayoutError("layout line " + std::to_string(property.line) + ": " + property.name +
                      " needs " + typeName);
}

}  // namespace

LayoutObject parseLayout(std::string_view text) { return Parser(text).parseDocument(); }

long layoutInteger(const LayoutProperty& property) {
    return typed<long>(property, "an integer");
}

const std::string& layoutString(const LayoutProperty& property) {
    return typed<std::string>(property, "a string");
}

const std::string& layoutIdentifier(const LayoutProperty& property) {
    return typed<LayoutIdentifier>(property, "a name").name;
}

bool layoutBoolean(const LayoutProperty& property) {
    // A value of another type fails here, and an identifier with another spelling, such as "true",
    // fails below with the same wording.
    const std::string& name = typed<LayoutIdentifier>(property, "True or False").name;
    if (name == "True") return true;
    if (name == "False") return false;
    throw LayoutError("layout line " + std::to_string(property.line) + ": " + property.name +
                      " needs True or False");
}

const LayoutSet& layoutSet(const LayoutProperty& property) {
    return typed<LayoutSet>(property, "a set");
}

}  // namespace vantrelle
