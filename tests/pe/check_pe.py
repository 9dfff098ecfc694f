#!/usr/bin/env python3
"""Checks a built Windows program by reading its PE file: the headers, the imported DLLs and
the resources (stored layout, version record, manifest, icon). Needs no Windows and no Wine.

    check_pe.py CHECK EXE [--machine i386|x86-64] [--layout F] [--manifest F] [--icon F]

CHECK is one of: header imports layout version manifest icon. Exits 0 when the check holds,
1 with the reasons on standard error when it does not.

The program runs on Windows XP SP3 up to Windows 11: the imports check holds every imported
function to an allow-list of functions Windows XP SP3 has, and the header check holds the
operating-system and subsystem versions to ones XP's loader accepts.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

MACHINES = {"i386": (0x014C, 0x10B), "x86-64": (0x8664, 0x20B)}  # machine, optional magic
SUBSYSTEM_WINDOWS_GUI = 2
FILE_EXECUTABLE_IMAGE = 0x0002
FILE_DLL = 0x2000

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

# DLLs the program may import (ALLOWED_FUNCTIONS below): the system's own. The backend calls
# kernel32, user32, gdi32 and shell32; MinGW's static C and C++ run-time needs msvcrt.dll (a
# part of Windows) and kernel32. Anything else, libgcc, libstdc++ or libwinpthread above all,
# would have to ship beside it.
# The parse found the import table only if the backend's libraries are in it.
REQUIRED_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll"}

# Every function the program may import, by DLL: each one is in Windows XP SP3. Under each DLL
# the entries are grouped by the "Minimum supported client" that Microsoft's Win32 API
# reference (learn.microsoft.com, windows/win32/api) gives on the function's page; one page
# covers both the ANSI (A) and the wide (W) form. Many pages name Windows XP for functions
# that are older: XP is the oldest client they still list. Both forms of what the backend
# calls are here, so that a switch from one to the other needs no edit. A new import fails
# the check until someone has looked up its minimum client and added it under that heading;
# nothing documented as newer than Windows XP SP3 (GetTickCount64: Windows Vista) belongs here.
ALLOWED_FUNCTIONS = {
    "kernel32.dll": {
        # The backend: module path, command line, folders, file search and attributes, copy
        # and replace, resources, text conversion, errors.
        #   Windows 2000 Professional:
        "FindResourceA", "FindResourceW", "LoadResource", "LockResource", "SizeofResource",
        "MultiByteToWideChar", "WideCharToMultiByte", "GetSystemTime", "GetLocalTime",
        #   Windows XP:
        "GetModuleFileNameA", "GetModuleFileNameW", "GetCommandLineA", "GetCommandLineW",
        "GetCurrentDirectoryA", "GetCurrentDirectoryW",
        "SetCurrentDirectoryA", "SetCurrentDirectoryW",
        "FindFirstFileA", "FindFirstFileW", "FindNextFileA", "FindNextFileW", "FindClose",
        "GetFileAttributesA", "GetFileAttributesW", "SetFileAttributesA", "SetFileAttributesW",
        "CopyFileA", "CopyFileW", "MoveFileExA", "MoveFileExW", "CreateFileA", "CreateFileW",
        "DeleteFileA", "DeleteFileW", "FormatMessageA", "FormatMessageW", "LocalFree",
        "GetLastError", "SetLastError", "GetStartupInfoA", "GetStartupInfoW",
        "GetModuleHandleA", "GetModuleHandleW", "ExitProcess",
        #   Windows XP SP1 (the page says "Windows Vista, Windows XP with SP1"):
        "SetDllDirectoryA", "SetDllDirectoryW",
        # The static C and C++ run-time of MinGW (win32 thread model): start-up, thread-local
        # storage, locks, exception handling, the C locale's multibyte test.
        #   Windows 2000 Professional:
        "CloseHandle", "IsDBCSLeadByteEx", "GetTickCount", "QueryPerformanceCounter",
        "GetSystemTimeAsFileTime",
        #   Windows XP:
        "CreateSemaphoreA", "CreateSemaphoreW", "ReleaseSemaphore",
        "WaitForSingleObject", "InitializeCriticalSection", "DeleteCriticalSection",
        "EnterCriticalSection", "LeaveCriticalSection", "GetCurrentThreadId",
        "GetCurrentProcess", "GetCurrentProcessId", "TlsAlloc", "TlsFree", "TlsGetValue",
        "TlsSetValue", "GetProcAddress", "LoadLibraryA", "LoadLibraryW", "FreeLibrary",
        "SetUnhandledExceptionFilter", "Sleep", "VirtualProtect", "VirtualQuery",
        "RaiseException", "TerminateProcess",
        # 64-bit build only: the x64 unwinder, in every 64-bit Windows (the first was Windows
        # XP Professional x64 Edition, which the pages name as the product). Minimum client:
        # Windows XP for RtlCaptureContext; none given for the other three Rtl functions;
        # __C_specific_handler has no page.
        "RtlCaptureContext", "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind",
        "__C_specific_handler",
    },
    "user32.dll": {
        # All Windows 2000 Professional.
        "RegisterClassA", "RegisterClassW", "CreateWindowExA", "CreateWindowExW",
        "DefWindowProcA", "DefWindowProcW", "DestroyWindow", "ShowWindow", "IsIconic",
        "IsWindowVisible", "GetWindow", "GetMessageA", "GetMessageW", "TranslateMessage",
        "DispatchMessageA", "DispatchMessageW", "PostQuitMessage", "PostMessageA",
        "PostMessageW", "SendMessageA", "SendMessageW", "SetWindowTextA", "SetWindowTextW",
        "MessageBoxA", "MessageBoxW", "LoadIconA", "LoadIconW", "LoadCursorA", "LoadCursorW",
        # The window's own data: on 32-bit Windows the ...LongPtr names are macros for these.
        "GetWindowLongA", "GetWindowLongW", "SetWindowLongA", "SetWindowLongW",
        # 64-bit build only.
        "GetWindowLongPtrA", "GetWindowLongPtrW", "SetWindowLongPtrA", "SetWindowLongPtrW",
        "GetSystemMetrics", "UpdateWindow",
    },
    # All Windows 2000 Professional.
    "gdi32.dll": {"CreateFontA", "CreateFontW", "CreateFontIndirectA", "CreateFontIndirectW",
                  "DeleteObject", "GetStockObject"},
    # Windows XP.
    "shell32.dll": {"ShellExecuteA", "ShellExecuteW"},
    # The C run-time that is part of Windows (msvcrt.dll of Windows XP): the start-up code's
    # entry points and the standard C functions MinGW's static libraries call.
    "msvcrt.dll": {
        "__getmainargs", "__wgetmainargs", "__initenv", "__winitenv", "__mb_cur_max",
        "___mb_cur_max_func", "___lc_codepage_func", "__p__acmdln", "__p__wcmdln",
        "__p__commode", "__p__fmode", "_acmdln", "_wcmdln", "_commode", "_fmode",
        "__set_app_type", "__setusermatherr", "__iob_func", "_iob", "_amsg_exit", "_cexit",
        "_exit", "_initterm", "_onexit", "_errno", "_close", "_read", "_write", "_lock",
        "_unlock", "__dllonexit", "abort", "atexit", "atoi", "calloc", "exit", "fprintf",
        "fputc", "fputs", "free", "fwrite", "isalnum", "isalpha", "localeconv", "malloc",
        "memchr", "memcmp", "memcpy", "memmove", "memset", "realloc", "setlocale", "signal",
        "strchr", "strcmp", "strerror", "strlen", "strncmp", "vfprintf", "wcslen",
    },
}
ALLOWED_DLLS = set(ALLOWED_FUNCTIONS)

# Windows XP's loader takes programs up to its own version: 5.1 (32-bit), 5.2 (x64 edition).
NEWEST_VERSION_XP_RUNS = {"i386": (5, 1), "x86-64": (5, 2)}

EXPECTED_STRINGS = {
    "FileVersion": "1.0.0.0",
    "ProductVersion": "1.0.0.0",
    "ProductName": "Vantrelle",
    "FileDescription": "Vantrelle splash launcher",
    "InternalName": "Vantrelle",
    "OriginalFilename": "Vantrelle.exe",
}

ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


class Failure(Exception):
    pass


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise Failure(f"{path}: no MZ header")
        pe = self.u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise Failure(f"{path}: no PE signature")
        (self.machine, sections, self.timestamp, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        optional = pe + 24
        self.magic = self.u16(optional)
        self.subsystem = self.u16(optional + 68)
        os_major, os_minor, _, _, subsystem_major, subsystem_minor = struct.unpack_from(
            "<6H", self.data, optional + 40)
        self.os_version = (os_major, os_minor)
        self.subsystem_version = (subsystem_major, subsystem_minor)
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = self.u32(directories - 4)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", self.data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(virtual_size, raw_size),
                                  raw_offset, raw_size))

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for _, start, size, raw_offset, raw_size in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise Failure(f"RVA {rva:#x} lies in no file data")
                return raw_offset + rva - start
        raise Failure(f"RVA {rva:#x} lies in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imports(self):
        """[(dll, [function names; '#n' for one imported by ordinal])], delay-loaded ones too."""
        thunk_size = 8 if self.magic == 0x20B else 4
        by_ordinal = 1 << (8 * thunk_size - 1)

        def functions(table_rva):
            names = []
            at = self.offset(table_rva)
            while True:
                thunk = int.from_bytes(self.data[at:at + thunk_size], "little")
                if thunk == 0:
                    return names
                if thunk & by_ordinal:
                    names.append(f"#{thunk & 0xFFFF}")
                else:
                    names.append(self.c_string((thunk & 0x7FFFFFFF) + 2))  # after the hint
                at += thunk_size

        found = []
        rva, _ = self.directory(1)
        if rva:
            at = self.offset(rva)
            while True:
                lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
                if lookup == 0 and name == 0 and thunks == 0:
                    break
                found.append((self.c_string(name), functions(lookup or thunks)))
                at += 20
        rva, _ = self.directory(13)  # delay-load imports
        if rva:
            at = self.offset(rva)
            while True:
                fields = struct.unpack_from("<8I", self.data, at)
                if not any(fields):
                    break
                found.append((self.c_string(fields[1]), functions(fields[4])))
                at += 32
        return found

    def resources(self):
        """{(type, name): {language: bytes}}; type and name are ints (ids) or upper-case str."""
        rva, _ = self.directory(2)
        if not rva:
            return {}
        base = self.offset(rva)

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = self.u16(at)
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield key, bool(target & 0x80000000), target & 0x7FFFFFFF

        found = {}
        for kind, is_table, types in entries(0):
            if not is_table:
                raise Failure("resource type without a table")
            for name, is_table, names in entries(types):
                if not is_table:
                    raise Failure("resource name without a table")
                for language, is_table, leaf in entries(names):
                    if is_table:
                        raise Failure("resource language with a table")
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found.setdefault((kind, name), {})[language] = self.data[start:start + size]
        return found


def only_language(resources, kind, name):
    languages = resources.get((kind, name))
    if not languages:
        raise Failure(f"no resource {name!r} of type {kind}")
    if len(languages) != 1:
        raise Failure(f"resource {name!r} of type {kind} in {len(languages)} languages")
    return next(iter(languages.values()))


def version_nodes(data, at=0):
    """The VS_VERSIONINFO tree as (key, value bytes, value type, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length  # text counts WCHARs
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < end:
        node = version_nodes(data, child)
        children.append(node[0])
        child = (child + node[1] + 3) & ~3
    return (key, value, value_type, children), length


def text(value):
    return value.decode("utf-16-le").split("\0", 1)[0]


# --- the checks ----------------------------------------------------------------------------

def check_header(pe, args):
    problems = []
    machine, magic = MACHINES[args.machine]
    if pe.machine != machine or pe.magic != magic:
        problems.append(f"machine {pe.machine:#x} / optional header {pe.magic:#x}, "
                        f"expected {machine:#x} / {magic:#x} ({args.machine})")
    if pe.subsystem != SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {pe.subsystem}, expected {SUBSYSTEM_WINDOWS_GUI} (GUI)")
    if not pe.characteristics & FILE_EXECUTABLE_IMAGE or pe.characteristics & FILE_DLL:
        problems.append(f"characteristics {pe.characteristics:#x}: not a program")
    if pe.symbol_table or pe.symbol_count:
        problems.append("carries a symbol table: not stripped")
    if any(name.startswith(".debug") for name, *_ in pe.sections):
        problems.append("carries debug sections: not stripped")
    if pe.timestamp != 0:
        problems.append(f"link time stamp {pe.timestamp:#x}: two builds would differ")
    newest = NEWEST_VERSION_XP_RUNS[args.machine]
    for what, version in (("operating system", pe.os_version),
                          ("subsystem", pe.subsystem_version)):
        if not (4, 0) <= version <= newest:
            problems.append(f"{what} version {version[0]}.{version[1]}: Windows XP runs "
                            f"4.0 to {newest[0]}.{newest[1]}")
    return problems


def check_imports(pe, args):
    imports = pe.imports()
    print("imports:", "; ".join(f"{dll}: {' '.join(names)}" for dll, names in imports))
    problems = []
    lower = set()
    for dll, names in imports:
        lower.add(dll.lower())
        allowed = ALLOWED_FUNCTIONS.get(dll.lower())
        if allowed is None:
            problems.append(f"imports {dll}, which is not a system DLL of the allow-list")
            continue
        problems += [f"imports {dll} {name}, which is not on the allow-list of functions "
                     "Windows XP SP3 has" for name in names if name not in allowed]
    problems += [f"does not import {name}" for name in sorted(REQUIRED_DLLS - lower)]
    return problems


def check_layout(pe, args):
    with open(args.layout, "rb") as f:
        expected = f.read()
    stored = only_language(pe.resources(), RT_RCDATA, "TFORM1")
    if stored != expected:
        return [f"TFORM1 holds {len(stored)} bytes that differ from {args.layout} "
                f"({len(expected)} bytes)"]
    return []


def check_version(pe, args):
    resources = pe.resources()
    records = [key for key in resources if key[0] == RT_VERSION]
    if len(records) != 1:
        return [f"{len(records)} version records, expected 1"]
    root, _ = version_nodes(only_language(resources, *records[0]))
    key, fixed, _, children = root
    problems = []
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        return [f"version record starts with {key!r} and a fixed part of {len(fixed)} bytes"]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        problems.append(f"fixed part signature {signature:#x}")
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if version != (1, 0, 0, 0):
            problems.append(f"fixed {what} version {'.'.join(map(str, version))}, expected 1.0.0.0")

    blocks = {child[0]: child for child in children}
    tables = {table[0]: table for table in blocks.get("StringFileInfo", ("", b"", 0, []))[3]}
    if "040904B0" not in {name.upper() for name in tables}:
        problems.append(f"string tables {sorted(tables)}, expected 040904B0")
    else:
        table = next(t for name, t in tables.items() if name.upper() == "040904B0")
        strings = {entry[0]: text(entry[1]) for entry in table[3]}
        for name, value in EXPECTED_STRINGS.items():
            if strings.get(name) != value:
                problems.append(f"{name} is {strings.get(name)!r}, expected {value!r}")
    translations = [entry for entry in blocks.get("VarFileInfo", ("", b"", 0, []))[3]
                    if entry[0] == "Translation"]
    if not translations or translations[0][1] != struct.pack("<HH", 0x409, 1200):
        problems.append("VarFileInfo Translation is not 0x409, 1200")
    return problems


def check_manifest(pe, args):
    with open(args.manifest, "rb") as f:
        expected = f.read()
    manifests = {key: languages for key, languages in pe.resources().items()
                 if key[0] == RT_MANIFEST}
    if list(manifests) != [(RT_MANIFEST, 1)]:
        return [f"manifest resources {sorted(name for _, name in manifests)}, expected id 1 only"]
    stored = only_language(manifests, RT_MANIFEST, 1)
    problems = []
    if stored != expected:
        problems.append(f"manifest differs from {args.manifest}")
    root = ElementTree.fromstring(stored)
    pages = [element.text.strip() for element in root.iter(
        f"{{{WINDOWS_SETTINGS_2019}}}activeCodePage")]
    placed = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/"
                          f"{{{WINDOWS_SETTINGS_2019}}}activeCodePage")
    if pages != ["UTF-8"] or len(placed) != 1:
        problems.append(f"active code pages {pages} ({len(placed)} inside "
                        "application/windowsSettings), expected one UTF-8")
    # Any requested execution level, in whatever namespace, turns file virtualization off.
    for element in root.iter():
        local = element.tag.rsplit("}", 1)[-1]
        if local in ("trustInfo", "requestedExecutionLevel", "requestedPrivileges"):
            problems.append(f"manifest has a {local} element")
    return problems


def check_icon(pe, args):
    resources = pe.resources()
    groups = sorted((key for key in resources if key[0] == RT_GROUP_ICON),
                    key=lambda key: (isinstance(key[1], int), key[1]))
    if not groups:
        return ["no icon group"]
    # The first group, in the order of the resource directory, is the file's icon.
    group = only_language(resources, *groups[0])
    _, kind, count = struct.unpack_from("<HHH", group)
    with open(args.icon, "rb") as f:
        icon = f.read()
    _, _, file_count = struct.unpack_from("<HHH", icon)
    images = {}
    for i in range(file_count):
        width, height, _, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", icon, 6 + 16 * i)
        images[(width or 256, height or 256, bits)] = icon[at:at + size]
    problems = []
    if kind != 1 or count != len(images):
        return [f"icon group {groups[0][1]!r} lists {count} images (type {kind}), "
                f"{args.icon} has {len(images)}"]
    for i in range(count):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        shape = (width or 256, height or 256, bits)
        image = only_language(resources, RT_ICON, icon_id)
        if images.get(shape) != image or len(image) != size:
            problems.append(f"{shape[0]}x{shape[1]} {bits}-bit image differs from {args.icon}")
    return problems


CHECKS = {
    "header": check_header,
    "imports": check_imports,
    "layout": check_layout,
    "version": check_version,
    "manifest": check_manifest,
    "icon": check_icon,
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("exe")
    parser.add_argument("--machine", choices=sorted(MACHINES), default="i386")
    parser.add_argument("--layout")
    parser.add_argument("--manifest")
    parser.add_argument("--icon")
    args = parser.parse_args(argv[1:])
    try:
        problems = CHECKS[args.check](PeFile(args.exe), args)
    except (Failure, struct.error, ValueError, ElementTree.ParseError) as error:
        problems = [f"cannot read: {error}"]
    for problem in problems:
        print(f"{args.exe}: {args.check}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
