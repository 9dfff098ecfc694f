// Handle types only the end-to-end tests own, beside the program's own in
// platform/win32/handles.h: processes, threads and job objects, and the GDI objects and device
// contexts that read the screen.
#pragma once

#include "platform/win32/handles.h"

namespace e2e {

// Kernel objects whose failure value is null: processes, threads, jobs, events.
struct KernelTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle object) { ::CloseHandle(object); }
};
using KernelHandle = vantrelle::UniqueHandle<KernelTraits>;

// Any GDI object: a bitmap selected into a device context.
using GdiObject = vantrelle::UniqueHandle<vantrelle::GdiObjectTraits<HGDIOBJ>>;

// A memory device context (CreateCompatibleDC).
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static void close(Handle dc) { ::DeleteDC(dc); }
};
using MemoryDc = vantrelle::UniqueHandle<MemoryDcTraits>;

}  // namespace e2e
