// The class library's portable logic: the application, forms built from a stored layout and
// the file list box (its mask, skipped attributes and order). No system calls (they go
// through Os) and nothing of the launcher's own (its window, controls or start-up job).
#include "classlib/forms.h"

#include "runtime/text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace vantrelle {
namespace {

constexpr std::uint32_t kSkippedAttributes =
    kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;

// Whether a reported name can be a file of the listed folder: one that holds none of the
// characters no file name holds on the system, so that the name never reaches out of the
// folder and the system's file calls can open it. The characters are looked up by byte in a
// table made once for the listing, not searched for in every name.
class FileNameCheck {
public:
    explicit FileNameCheck(std::string_view forbiddenCharacters) {
        for (const char c : forbiddenCharacters) forbidden_[static_cast<unsigned char>(c)] = true;
    }
    bool isNameOfAFileInTheFolder(std::string_view name) const {
        return std::none_of(name.begin(), name.end(), [this](char c) {
            return forbidden_[static_cast<unsigned char>(c)];
        });
    }

private:
    std::array<bool, 256> forbidden_{};
};

std::vector<std::string> splitMask(const std::string& mask) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = mask.find(';', start);
        std::string pattern = mask.substr(start, end == std::string::npos ? end : end - start);
        if (!pattern.empty()) patterns.push_back(std::move(pattern));
        if (end == std::string::npos) return patterns;
        start = end + 1;
    }
}

[[noreturn]] void unknownProperty(const std::string& className, const LayoutProperty& property) {
    throw LayoutError("layout line " + std::to_string(property.line) + ": " + className +
                      " has no property " + property.name);
}

}  // namespace

std::string withFullStop(const std::string& message) {
    if (message.empty() || static_cast<unsigned char>(message.back()) <= '.') return message;
    return message + '.';
}

// --- TWinControl -----------------------------------------------------------------------

void TWinControl::setVisible(bool visible) {
    visible_ = visible;
    if (handleAllocated()) os_.showWindow(handle_, visible ? kShowNormal : kShowHide);
}

void TWinControl::show(int showCommand) {
    visible_ = true;
    os_.showWindow(handle(), showCommand);
}

WindowHandle TWinControl::handle() {
    if (!allocateHandle()) throw PlatformError(os_.systemErrorText());
    return handle_;
}

bool TWinControl::allocateHandle() {
    if (handle_ == 0) handle_ = createHandle();
    return handle_ != 0;
}

void TWinControl::destroyHandle() {
    if (handle_ != 0) os_.destroyWindow(handle_);
    handle_ = 0;
}

bool TWinControl::setProperty(const LayoutProperty& property) {
    const std::string& key = property.name;
    if (key == "Left") {
        bounds_.left = static_cast<int>(layoutInteger(property));
    } else if (key == "Top") {
        bounds_.top = static_cast<int>(layoutInteger(property));
    } else if (key == "Width") {
        bounds_.width = static_cast<int>(layoutInteger(property));
    } else if (key == "Height") {
        bounds_.height = static_cast<int>(layoutInteger(property));
    } else if (key == "TabOrder") {
        tabOrder_ = static_cast<int>(layoutInteger(property));
    } else {
        return false;
    }
    return true;
}

// --- TFileListBox ----------------------------------------------------------------------

bool TFileListBox::setProperty(const LayoutProperty& property) {
    if (property.name == "Mask") {
        mask_ = layoutString(property);
    } else if (property.name == "ItemHeight") {
        itemHeight_ = static_cast<int>(layoutInteger(property));
    } else {
        return TWinControl::setProperty(property);
    }
    return true;
}

WindowHandle TFileListBox::createHandle() {
    // The list shows its form's font (the stored layout gives no font of its own).
    const WindowHandle parent = parent_.handle();
    return os_.createListBox(parent, bounds(), itemHeight_,
                             {parent_.font().name, parent_.font().height});
}

void TFileListBox::applyFilePath(const std::string& path) {
    if (!os_.setCurrentDirectory(path)) {
        os_.listBoxClear(handle());
        return;
    }
    directory_ = os_.currentDirectory();
    readFileNames();
}

namespace {
// An update of a list box that ends however the adding ends.
class ListBoxUpdate {
public:
    ListBoxUpdate(Os& os, WindowHandle list, std::size_t lines, std::size_t textBytes)
        : os_(os), list_(list) {
        os_.listBoxBeginUpdate(list_, lines, textBytes);
    }
    ~ListBoxUpdate() { os_.listBoxEndUpdate(list_); }
    ListBoxUpdate(const ListBoxUpdate&) = delete;
    ListBoxUpdate& operator=(const ListBoxUpdate&) = delete;

private:
    Os& os_;
    WindowHandle list_;
};
}  // namespace

namespace {
// Names kept in blocks that never move once written: the store grows without copying what
// it holds, and a name stays where a sort can read it, next to its neighbours.
class NameStore {
public:
    std::string_view keep(std::string_view name) {
        if (name.size() > left_) {
            const std::size_t size = std::max(name.size(), kBlockSize);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            next_ = blocks_.back().get();
            left_ = size;
        }
        char* const kept = next_;
        std::copy(name.begin(), name.end(), kept);
        next_ += name.size();
        left_ -= name.size();
        return {kept, name.size()};
    }

private:
    static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};
}  // namespace

void TFileListBox::readFileNames() {
    NameStore store;
    std::vector<std::string_view> names;
    std::size_t textBytes = 0;
    const FileNameCheck check(os_.forbiddenNameCharacters());
    for (const std::string& pattern : splitMask(mask_)) {
        os_.findFiles(pattern, [&](const FoundEntry& entry) {
            if ((entry.attributes & kSkippedAttributes) != 0 ||
                !check.isNameOfAFileInTheFolder(entry.name)) {
                return;
            }
            names.push_back(store.keep(entry.name));
            textBytes += entry.name.size();
        });
    }
    // The list keeps itself sorted; handing it the names already in order lets each one go
    // in at the end instead of shifting the rest, which would make large folders quadratic.
    sortCaselessly(names);

    const WindowHandle list = handle();
    os_.listBoxClear(list);
    const ListBoxUpdate update(os_, list, names.size(), textBytes);
    for (const std::string_view name : names) {
        if (!os_.listBoxAdd(list, name)) throw PlatformError("Unable to insert a line");
    }
}

int TFileListBox::count() { return os_.listBoxCount(handle()); }

std::string TFileListBox::item(int index) { return os_.listBoxLine(handle(), index); }

// --- TForm -----------------------------------------------------------------------------

TForm::TForm(TApplication& application, std::string className)
    : TWinControl(application.os(), ""), application_(application),
      className_(std::move(className)) {}

TForm::~TForm() {
    // Children go first: their windows die with the form's anyway.
    controls_.clear();
    destroyHandle();
}

void TForm::publishHandler(const std::string& name, Handler handler) {
    handlers_[name] = std::move(handler);
}

void TForm::create() {
    const std::string resourceName = upperCase(className_);
    const std::string text = os_.loadResource(resourceName);
    if (text.empty()) throw LayoutError("no stored layout " + resourceName);
    applyLayout(parseLayout(text));
    doCreate();
}

void TForm::applyLayout(const LayoutObject& layout) {
    if (layout.className != className_) {
        throw LayoutError("layout line " + std::to_string(layout.line) + ": layout is for " +
                          layout.className + ", not " + className_);
    }
    setName(layout.name);
    for (const LayoutProperty& property : layout.properties) {
        if (!setProperty(property)) unknownProperty(className_, property);
    }
    for (const LayoutObject& child : layout.children) {
        const auto factory = controlFactories_.find(child.name);
        if (factory == controlFactories_.end() || factory->second.className != child.className) {
            throw LayoutError("layout line " + std::to_string(child.line) + ": " + className_ +
                              " has no control " + child.name + " of class " + child.className);
        }
        if (findControl(child.name) != nullptr) {
            throw LayoutError("layout line " + std::to_string(child.line) + ": control " +
                              child.name + " appears twice");
        }
        if (!child.children.empty()) {
            throw LayoutError("layout line " + std::to_string(child.line) + ": " + child.name +
                              " cannot hold controls");
        }
        // The form owns the control before its properties are applied, so the published
        // field never points at a control that a refused property destroyed.
        controls_.push_back(factory->second.make(child.name));
        for (const LayoutProperty& property : child.properties) {
            if (!controls_.back()->setProperty(property)) {
                unknownProperty(child.className, property);
            }
        }
    }
    // The subclass's code uses every control it publishes, so each must be in the layout.
    for (const auto& [name, factory] : controlFactories_) {
        if (findControl(name) == nullptr) {
            throw LayoutError("layout line " + std::to_string(layout.line) + ": " + className_ +
                              " needs control " + name + " of class " + factory.className);
        }
    }
}

TWinControl* TForm::findControl(const std::string& name) const {
    for (const auto& control : controls_) {
        if (control->name() == name) return control.get();
    }
    return nullptr;
}

// The one place where an error raised by the program's own work is caught: it is reported
// once and creation completes, so the window is then shown and stays open until closed.
void TForm::doCreate() {
    if (!onCreate_) return;
    try {
        onCreate_(this);
    } catch (const std::exception& error) {
        application_.showException(error);
    }
}

bool TForm::setProperty(const LayoutProperty& property) {
    const std::string& key = property.name;
    if (key == "Caption") {
        caption_ = layoutString(property);
    } else if (key == "Color") {
        color_ = layoutIdentifier(property);
    } else if (key == "Font.Charset") {
        font_.charset = layoutIdentifier(property);
    } else if (key == "Font.Color") {
        font_.color = layoutIdentifier(property);
    } else if (key == "Font.Height") {
        font_.height = layoutInteger(property);
    } else if (key == "Font.Name") {
        font_.name = layoutString(property);
    } else if (key == "Font.Style") {
        font_.style = layoutSet(property);
    } else if (key == "OldCreateOrder") {
        oldCreateOrder_ = layoutBoolean(property);
        if (oldCreateOrder_) {
            throw LayoutError("layout line " + std::to_string(property.line) +
                              ": only the creation event after loading is supported");
        }
    } else if (key == "PixelsPerInch") {
        pixelsPerInch_ = layoutInteger(property);
    } else if (key == "TextHeight") {
        textHeight_ = layoutInteger(property);
    } else if (key == "OnCreate") {
        const std::string& handlerName = layoutIdentifier(property);
        const auto handler = handlers_.find(handlerName);
        if (handler == handlers_.end()) {
            throw LayoutError("layout line " + std::to_string(property.line) + ": " +
                              className_ + " has no handler " + handlerName);
        }
        onCreate_ = handler->second;
    } else {
        return TWinControl::setProperty(property);
    }
    return true;
}

bool TForm::isMainForm() const { return application_.mainForm() == this; }

WindowHandle TForm::createHandle() {
    return os_.createFormWindow(application_.handle(),
                                {className_, caption_, bounds(), isMainForm()});
}

// --- TApplication ----------------------------------------------------------------------

TApplication::TApplication(Os& os) : os_(os), handle_(os.createApplicationWindow()) {
    // Read at once: the next failing call would replace the system's reason.
    if (handle_ == 0) windowError_ = os_.systemErrorText();
}

TApplication::~TApplication() {
    forms_.clear();
    if (handle_ != 0) os_.destroyWindow(handle_);
}

void TApplication::setTitle(std::string title) {
    title_ = std::move(title);
    if (handle_ != 0) os_.setWindowCaption(handle_, title_);
}

int TApplication::run() {
    if (handle_ == 0) {
        // Without its window the application owns no form and carries no taskbar button: no
        // form was made, nothing ran, and nothing exists that the user could close.
        showException(PlatformError(windowError_));
        return 1;
    }
    if (mainForm_ != nullptr) {
        if (!mainForm_->allocateHandle()) return 1;
        switch (os_.startupShowCommand()) {
        case kShowMinNoActive:
            // Only the application goes to its taskbar button; the main window stays hidden.
            os_.showWindow(handle_, kShowMinNoActive);
            break;
        case kShowMaximized:
            mainForm_->show(kShowMaximized);
            break;
        default:
            mainForm_->show(kShowNormal);
            break;
        }
    }
    os_.runMessageLoop();
    return 0;
}

void TApplication::terminate() { os_.postQuit(0); }

void TApplication::showException(const std::exception& error) {
    os_.messageBox(handle_, withFullStop(error.what()), title_, kMessageBoxStopIcon);
}

}  // namespace vantrelle
