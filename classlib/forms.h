// Our own small class library for windows and applications: the application object, forms
// built from a stored layout, and the file list box. Portable: every system call goes through
// the Os interface. Window handles are created lazily, when something first needs them.
#pragma once

#include "classlib/layout.h"
#include "platform/os.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrelle {

class TApplication;
class TForm;

// The error box's text: the message with a full stop appended, unless it is empty or its last
// byte is at or below '.' (so ".", a blank, a line break or "!" .. "-" end it as it stands).
std::string withFullStop(const std::string& message);

// A control with a window of its own.
class TWinControl {
public:
    TWinControl(Os& os, std::string name) : os_(os), name_(std::move(name)) {}
    virtual ~TWinControl() = default;
    TWinControl(const TWinControl&) = delete;
    TWinControl& operator=(const TWinControl&) = delete;

    const std::string& name() const { return name_; }
    const Bounds& bounds() const { return bounds_; }
    int tabOrder() const { return tabOrder_; }
    bool visible() const { return visible_; }
    void setVisible(bool visible);
    // Makes the control visible with a show command (normal or maximized).
    void show(int showCommand);

    // The system window, created on first use. A window the system refuses to create raises
    // PlatformError with the system's message.
    WindowHandle handle();
    bool handleAllocated() const { return handle_ != 0; }
    // Creates the system window unless it exists; false, without raising, when the system
    // refuses.
    bool allocateHandle();
    void destroyHandle();

    // Applies one stored property; false when the control has no property of that name.
    virtual bool setProperty(const LayoutProperty& property);

protected:
    virtual WindowHandle createHandle() = 0;
    void setName(std::string name) { name_ = std::move(name); }
    Os& os_;

private:
    std::string name_;
    Bounds bounds_{0, 0, 0, 0};
    int tabOrder_ = -1;
    bool visible_ = false;
    WindowHandle handle_ = 0;
};

// A sorted list of the file names in a folder that match a mask. Of what the system's search
// reports (Os::findFiles), it lists only the plain files of the folder itself: it skips
// hidden, system and volume-label entries and folders, and every name holding a character
// that no file name holds on the system (Os::forbiddenNameCharacters): a file call would read
// such a name as a path out of the folder rather than as a file in it, or refuse to open it.
// Read-only and archived files are listed.
class TFileListBox : public TWinControl {
public:
    static constexpr const char* kClassName = "TFileListBox";

    TFileListBox(Os& os, std::string name, TForm& parent)
        : TWinControl(os, std::move(name)), parent_(parent) {}

    const std::string& mask() const { return mask_; }
    void setMask(std::string mask) { mask_ = std::move(mask); }
    int itemHeight() const { return itemHeight_; }
    const std::string& directory() const { return directory_; }

    // Makes path the current directory and re-reads the list from it. A folder that cannot be
    // entered gives an empty list and leaves the current directory as it was. Throws
    // PlatformError("Unable to insert a line") when the list refuses a name.
    void applyFilePath(const std::string& path);

    int count();
    std::string item(int index);

    bool setProperty(const LayoutProperty& property) override;

protected:
    WindowHandle createHandle() override;

private:
    void readFileNames();

    TForm& parent_;  // whose window holds the list, and whose font it shows
    std::string mask_ = "*.*";
    int itemHeight_ = 13;
    std::string directory_;
};

struct FontSettings {
    std::string charset = "DEFAULT_CHARSET";
    std::string color = "clWindowText";
    long height = -11;
    std::string name = "MS Sans Serif";
    std::vector<std::string> style;
};

// A top-level window built from a stored layout. A subclass publishes its controls and
// handlers by name, so that the layout can fill and bind them.
class TForm : public TWinControl {
public:
    using Handler = std::function<void(TForm* sender)>;

    TForm(TApplication& application, std::string className);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    TApplication& application() { return application_; }
    const std::string& className() const { return className_; }
    bool isMainForm() const;
    const std::string& caption() const { return caption_; }
    const std::string& color() const { return color_; }
    const FontSettings& font() const { return font_; }
    bool oldCreateOrder() const { return oldCreateOrder_; }
    long pixelsPerInch() const { return pixelsPerInch_; }
    long textHeight() const { return textHeight_; }
    const std::vector<std::unique_ptr<TWinControl>>& controls() const { return controls_; }

    // Loads the layout stored under the upper-cased class name, then fires the creation
    // event. An error raised by the creation event is reported here, once, and creation
    // completes; layout errors are thrown (a broken layout is a broken build).
    void create();

    bool setProperty(const LayoutProperty& property) override;

protected:
    template <class Control>
    void publishControl(const std::string& name, Control*& field) {
        controlFactories_[name] = {Control::kClassName, [this, &field](const std::string& n) {
                                       auto control = std::make_unique<Control>(os_, n, *this);
                                       field = control.get();
                                       return std::unique_ptr<TWinControl>(std::move(control));
                                   }};
    }
    void publishHandler(const std::string& name, Handler handler);

    WindowHandle createHandle() override;

private:
    struct ControlFactory {
        const char* className = nullptr;
        std::function<std::unique_ptr<TWinControl>(const std::string&)> make;
    };

    void applyLayout(const LayoutObject& layout);
    // The control of that name the layout created; nullptr when there is none.
    TWinControl* findControl(const std::string& name) const;
    void doCreate();

    TApplication& application_;
    std::string className_;
    std::string caption_;
    std::string color_ = "clBtnFace";
    FontSettings font_;
    bool oldCreateOrder_ = false;
    long pixelsPerInch_ = 96;
    long textHeight_ = 13;
    Handler onCreate_;
    std::map<std::string, ControlFactory> controlFactories_;
    std::map<std::string, Handler> handlers_;
    std::vector<std::unique_ptr<TWinControl>> controls_;
};

// The application object: its hidden window, its forms, the message loop and the error box.
class TApplication {
public:
    // Creates the hidden application window; a refusal is kept for run() to report.
    explicit TApplication(Os& os);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    Os& os() { return os_; }
    WindowHandle handle() const { return handle_; }
    const std::string& title() const { return title_; }
    TForm* mainForm() const { return mainForm_; }

    void initialize() {}
    void setTitle(std::string title);

    // Creates a form of class Form into reference; the first form created becomes the main
    // window (this is the one place that decides it). Without the application window no form
    // is made (reference stays null): run() reports why.
    template <class Form>
    void createForm(Form*& reference) {
        if (handle_ == 0) return;
        auto form = std::make_unique<Form>(*this);
        reference = form.get();
        if (mainForm_ == nullptr) mainForm_ = form.get();
        forms_.push_back(std::move(form));
        reference->create();
    }

    // Shows the main window as the start-up show command says, then runs the message loop
    // until a quit message arrives; returns the program's exit code. An application window or
    // main window the system cannot create leaves nothing the user could close: then no loop
    // runs, and the result is 1. A refused application window is reported here, with the
    // system's message, in a box captioned with the title and owned by no window.
    int run();

    // Asks the application to end: posts a quit message and does nothing else.
    void terminate();

    // Reports an error in a box owned by the application window.
    void showException(const std::exception& error);

private:
    Os& os_;
    WindowHandle handle_;
    std::string windowError_;  // the system's reason, when the application window was refused
    std::string title_;
    TForm* mainForm_ = nullptr;
    std::vector<std::unique_ptr<TForm>> forms_;
};

}  // namespace vantrelle
