// Pixels on the screen; see e2e_pixels.h.
#include "tests/win32_program/e2e_pixels.h"

#include "tests/win32_program/e2e_handles.h"
#include "tests/win32_program/e2e_wait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace e2e {
namespace {

// The whole screen's device context, given back when done.
class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// A selection into a device context, undone when done.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~Selection() { ::SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Draws pixels into a 32-bit top-down bitmap of the given size and returns them (low 24 bits
// are the colour).
template <class Paint>
std::vector<std::uint32_t> pixels(int width, int height, Paint paint) {
    ScreenDc screen;
    MemoryDc memory(::CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    GdiObject bitmap(::CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memory || !bitmap || bits == nullptr) return {};
    {
        Selection selected(memory.get(), bitmap.get());
        paint(memory.get(), screen.get());
        ::GdiFlush();
    }
    const auto* first = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> result(first, first + static_cast<std::ptrdiff_t>(width) * height);
    for (auto& pixel : result) pixel &= 0xFFFFFFU;
    return result;
}

// Draws a window of one colour on top of everything and waits until the screen shows it.
bool drawnWindowReadsBack() {
    // A colour that a screen of 16 bits a pixel shows unchanged (5, 6 and 5 bits).
    constexpr COLORREF kColour = RGB(0x20, 0xC0, 0x40);
    // Long beside the milliseconds a window takes to show, short beside a run.
    constexpr auto kBound = 10s;
    const GdiObject brush(::CreateSolidBrush(kColour));
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(brush.get());
    windowClass.lpszClassName = L"VantrelleDesktopProbe";
    if (::RegisterClassW(&windowClass) == 0) return false;
    constexpr int kSide = 64;
    const int left = (::GetSystemMetrics(SM_CXSCREEN) - kSide) / 2;
    const int top = (::GetSystemMetrics(SM_CYSCREEN) - kSide) / 2;
    bool shown = false;
    {
        const OwnWindow window(::CreateWindowExW(
            WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE,
            left, top, kSide, kSide, nullptr, nullptr, windowClass.hInstance, nullptr));
        if (window) {
            ::UpdateWindow(window.get());
            const ScreenDc screen;
            shown = waitUntil(
                [&] {
                    MSG message{};
                    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                        ::DispatchMessageW(&message);
                    }
                    return ::GetPixel(screen.get(), left + kSide / 2, top + kSide / 2) == kColour;
                },
                kBound);
        }
    }
    ::UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
    return shown;
}

}  // namespace

bool desktopReadsBack() {
    static const bool readsBack = drawnWindowReadsBack();
    return readsBack;
}

int iconDifference(HWND iconControl, LPCSTR systemIcon) {
    RECT client{};
    ::GetClientRect(iconControl, &client);
    const int width = client.right;
    const int height = client.bottom;
    POINT origin{0, 0};
    ::ClientToScreen(iconControl, &origin);
    // Only what is on the screen can be read from it.
    if (width <= 0 || height <= 0 || origin.x < 0 || origin.y < 0 ||
        origin.x + width > ::GetSystemMetrics(SM_CXSCREEN) ||
        origin.y + height > ::GetSystemMetrics(SM_CYSCREEN)) {
        return -1;
    }

    const std::vector<std::uint32_t> shown = pixels(width, height, [&](HDC memory, HDC screen) {
        ::BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    });
    if (shown.empty()) return -1;
    // The icon's corners are transparent, so the first pixel is the control's background.
    const std::uint32_t background = shown.front();
    const std::vector<std::uint32_t> expected = pixels(width, height, [&](HDC memory, HDC) {
        GdiObject brush(::CreateSolidBrush(RGB(background >> 16, (background >> 8) & 0xFF,
                                               background & 0xFF)));
        const RECT all{0, 0, width, height};
        ::FillRect(memory, &all, static_cast<HBRUSH>(brush.get()));
        ::DrawIconEx(memory, 0, 0, ::LoadIconA(nullptr, systemIcon), 0, 0, 0, nullptr, DI_NORMAL);
    });
    if (expected.size() != shown.size()) return -1;
    int differences = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) differences += shown[i] != expected[i] ? 1 : 0;
    return differences;
}

}  // namespace e2e
