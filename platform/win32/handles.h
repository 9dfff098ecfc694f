// Every kind of Windows handle the program and its Windows tests own, each with the traits
// that say what "no handle" is and how to give one back (see platform/unique_handle.h).
#pragma once

#include "platform/unique_handle.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vantrelle {

// A file search (FindFirstFileW).
struct FindTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle find) { ::FindClose(find); }
};
using FindHandle = UniqueHandle<FindTraits>;

// An open file (CreateFileW), whose failure value is INVALID_HANDLE_VALUE.
struct FileTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle file) { ::CloseHandle(file); }
};
using FileHandle = UniqueHandle<FileTraits>;

// Kernel objects whose failure value is null: processes, threads, jobs, events.
struct KernelTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle object) { ::CloseHandle(object); }
};
using KernelHandle = UniqueHandle<KernelTraits>;

// A GDI object of the given type: a font, a bitmap, a brush.
template <class Object>
struct GdiObjectTraits {
    using Handle = Object;
    static Handle invalid() { return nullptr; }
    static void close(Handle object) { ::DeleteObject(object); }
};
using FontHandle = UniqueHandle<GdiObjectTraits<HFONT>>;
using GdiObject = UniqueHandle<GdiObjectTraits<HGDIOBJ>>;

// A memory device context (CreateCompatibleDC).
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static void close(Handle dc) { ::DeleteDC(dc); }
};
using MemoryDc = UniqueHandle<MemoryDcTraits>;

}  // namespace vantrelle
