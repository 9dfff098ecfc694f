// The kinds of Windows handle the program owns, each with the traits that say what "no handle"
// is and how to give one back (see platform/unique_handle.h).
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

// A kernel object whose failure value is null: a process, a thread, a job, an event, a
// process's token.
struct KernelTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle object) { ::CloseHandle(object); }
};
using KernelHandle = UniqueHandle<KernelTraits>;

// Memory the system allocated for the program with LocalAlloc (a security descriptor).
struct LocalMemoryTraits {
    using Handle = HLOCAL;
    static Handle invalid() { return nullptr; }
    static void close(Handle memory) { ::LocalFree(memory); }
};
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

// A GDI object of the given type.
template <class Object>
struct GdiObjectTraits {
    using Handle = Object;
    static Handle invalid() { return nullptr; }
    static void close(Handle object) { ::DeleteObject(object); }
};
using FontHandle = UniqueHandle<GdiObjectTraits<HFONT>>;

// A library loaded at run time (LoadLibraryW).
struct LibraryTraits {
    using Handle = HMODULE;
    static Handle invalid() { return nullptr; }
    static void close(Handle library) { ::FreeLibrary(library); }
};
using LibraryHandle = UniqueHandle<LibraryTraits>;

}  // namespace vantrelle
