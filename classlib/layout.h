// Reader of stored window layouts. A layout is a text of our own:
//
//   # comment
//   Form1: TForm1 {
//     Left = 483                  integer
//     Caption = "Form1"           string (no escapes; it cannot hold a double quote)
//     Color = clBtnFace           identifier (named constant, False/True, handler name)
//     Font.Style = []             set of identifiers, [a, b]
//     FileListBox1: TFileListBox {  child object
//     }
//   }
//
// The reader only checks the text's shape; which objects and properties exist is for the
// class library to say when it applies the layout.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrelle {

// A layout that cannot be read or applied; the message says where and why.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LayoutIdentifier {
    std::string name;
    bool operator==(const LayoutIdentifier&) const = default;
};
using LayoutSet = std::vector<std::string>;
using LayoutValue = std::variant<long, std::string, LayoutIdentifier, LayoutSet>;

struct LayoutProperty {
    std::string name;  // may be dotted: Font.Height
    LayoutValue value;
    int line = 0;      // for error messages
};

struct LayoutObject {
    std::string name;
    std::string className;
    std::vector<LayoutProperty> properties;
    std::vector<LayoutObject> children;
    int line = 0;
};

// Reads a layout holding exactly one top-level object. Throws LayoutError.
LayoutObject parseLayout(std::string_view text);

// Typed access for the class library; each throws LayoutError naming the property when the
// value has another type.
long layoutInteger(const LayoutProperty& property);
const std::string& layoutString(const LayoutProperty& property);
const std::string& layoutIdentifier(const LayoutProperty& property);
bool layoutBoolean(const LayoutProperty& property);
const LayoutSet& layoutSet(const LayoutProperty& property);

}  // namespace vantrelle
