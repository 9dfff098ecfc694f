// Handle types of the end-to-end tests: the program's own kernel handle (platform/win32/
// handles.h) for processes, threads and job objects, and the GDI objects and device contexts
// that read the screen, which only the tests own.
#pragma once

#include "platform/win32/handles.h"

namespace e2e {

using vantrelle::KernelHandle;

// Any GDI object: a bitmap selected into a device context.
using GdiObject = vantrelle::UniqueHandle<vantrelle::GdiObjectTraits<HGDIOBJ>>;

// A memory device context (CreateCompatibleDC).
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static void close(Handle dc) { ::DeleteDC(dc); }
};
using MemoryDc = vantrelle::UniqueHandle<MemoryDcTraits>;

// A window of the tests' own (CreateWindowExW), destroyed when done.
struct WindowTraits {
    using Handle = HWND;
    static Handle invalid() { return nullptr; }
    static void close(Handle window) { ::DestroyWindow(window); }
};
using OwnWindow = vantrelle::UniqueHandle<WindowTraits>;

}  // namespace e2e
