#!/usr/bin/env python3
"""Checks a built Windows program by reading its PE file: the headers, the imported DLLs and
the resources (stored layout, version record, manifest, icon), read with pefile. Needs no
Windows and no Wine.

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

import pefile  # Debian package python3-pefile

MACHINES = {"i386": (0x014C, 0x10B), "x86-64": (0x8664, 0x20B)}  # machine, optional magic
SUBSYSTEM_WINDOWS_GUI = 2

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

# DLLs the program may import (ALLOWED_FUNCTIONS below): the system's own. The backend calls
# kernel32, user32, gdi32, shell32 and advapi32; MinGW's static C and C++ run-time needs
# msvcrt.dll (a part of Windows) and kernel32. Anything else, libgcc, libstdc++ or
# libwinpthread above all, would have to ship beside it.
# The parse found the import table only if the backend's libraries are in it.
REQUIRED_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll"}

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
        # and replace, resources, text conversion, errors, the environment strings the shell
        # would expand in the target's path.
        #   Windows 2000 Professional:
        "FindResourceA", "FindResourceW", "LoadResource", "LockResource", "SizeofResource",
        "MultiByteToWideChar", "WideCharToMultiByte", "GetSystemTime", "GetLocalTime",
        "ExpandEnvironmentStringsA", "ExpandEnvironmentStringsW",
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
        #   Windows XP, for the splash copy: its own reads and writes, a file's kind, number,
        #   names and size, the room on the disk. (The calls that name, rename and delete a file
        #   through its handle are looked up at run time: GetFileInformationByHandleEx and
        #   SetFileInformationByHandle, Windows Vista, else ntdll's NtQueryInformationFile and
        #   NtSetInformationFile. So is advapi32's random generator, RtlGenRandom, exported as
        #   SystemFunction036 since Windows XP, as its documentation asks.)
        "ReadFile", "WriteFile", "SetFilePointerEx", "SetEndOfFile",
        "GetFileInformationByHandle", "GetFileType", "GetDiskFreeSpaceExA",
        "GetDiskFreeSpaceExW",
        #   Windows XP, for the test builds' pause in the splash copy (a fault the shipped
        #   program never sets, compiled into it all the same): named events.
        "CreateEventA", "CreateEventW", "SetEvent",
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
        "InvalidateRect",
        # The window's own data: on 32-bit Windows the ...LongPtr names are macros for these.
        "GetWindowLongA", "GetWindowLongW", "SetWindowLongA", "SetWindowLongW",
        # 64-bit build only.
        "GetWindowLongPtrA", "GetWindowLongPtrW", "SetWindowLongPtrA", "SetWindowLongPtrW",
        "GetSystemMetrics", "UpdateWindow",
    },
    # All Windows 2000 Professional.
    "gdi32.dll": {"CreateFontA", "CreateFontW", "CreateFontIndirectA", "CreateFontIndirectW",
                  "DeleteObject", "GetStockObject"},
    # Windows XP; SHGetFolderPath names the user's local application data folder, whose
    # VirtualStore the splash copy knows ("Windows 2000 Professional, Windows XP").
    "shell32.dll": {"ShellExecuteA", "ShellExecuteW", "SHGetFolderPathA", "SHGetFolderPathW"},
    # The splash copy reads a file's owner (as a SID's string form) and DACL, and this process's
    # user from its token; asks the system's access check whether Uires lets it add a file; lets
    # a new file of its own that comes out read-only go again through its DACL: all Windows XP.
    "advapi32.dll": {"GetSecurityInfo", "EqualSid", "OpenProcessToken", "GetTokenInformation",
                     "ConvertSidToStringSidW", "DuplicateToken", "MapGenericMask", "AccessCheck",
                     "SetEntriesInAclW", "SetSecurityInfo"},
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


def resources(pe):
    """{(type, name): {language: bytes}}; type and name are ints (ids) or upper-case str."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                key = (kind.id if kind.name is None else str(kind.name),
                       name.id if name.name is None else str(name.name))
                found.setdefault(key, {})[language.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def imports(pe):
    """[(dll, [function names; '#n' for one imported by ordinal])], delay-loaded ones too."""
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + \
        getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    return [(entry.dll.decode("latin-1"),
             [f"#{symbol.ordinal}" if symbol.import_by_ordinal else symbol.name.decode("latin-1")
              for symbol in entry.imports])
            for entry in entries]


def only_language(found, kind, name):
    languages = found.get((kind, name))
    if not languages:
        raise Failure(f"no resource {name!r} of type {kind}")
    if len(languages) != 1:
        raise Failure(f"resource {name!r} of type {kind} in {len(languages)} languages")
    return next(iter(languages.values()))


# --- the checks ----------------------------------------------------------------------------

def check_header(pe, args):
    problems = []
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    machine, magic = MACHINES[args.machine]
    if header.Machine != machine or optional.Magic != magic:
        problems.append(f"machine {header.Machine:#x} / optional header {optional.Magic:#x}, "
                        f"expected {machine:#x} / {magic:#x} ({args.machine})")
    if optional.Subsystem != SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {optional.Subsystem}, expected {SUBSYSTEM_WINDOWS_GUI} (GUI)")
    if not header.IMAGE_FILE_EXECUTABLE_IMAGE or header.IMAGE_FILE_DLL:
        problems.append(f"characteristics {header.Characteristics:#x}: not a program")
    if header.PointerToSymbolTable or header.NumberOfSymbols:
        problems.append("carries a symbol table: not stripped")
    if any(section.Name.startswith(b".debug") for section in pe.sections):
        problems.append("carries debug sections: not stripped")
    if header.TimeDateStamp != 0:
        problems.append(f"link time stamp {header.TimeDateStamp:#x}: two builds would differ")
    newest = NEWEST_VERSION_XP_RUNS[args.machine]
    for what, version in (
            ("operating system", (optional.MajorOperatingSystemVersion,
                                  optional.MinorOperatingSystemVersion)),
            ("subsystem", (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion))):
        if not (4, 0) <= version <= newest:
            problems.append(f"{what} version {version[0]}.{version[1]}: Windows XP runs "
                            f"4.0 to {newest[0]}.{newest[1]}")
    return problems


def check_imports(pe, args):
    found = imports(pe)
    print("imports:", "; ".join(f"{dll}: {' '.join(names)}" for dll, names in found))
    problems = []
    lower = set()
    for dll, names in found:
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
    stored = only_language(resources(pe), RT_RCDATA, "TFORM1")
    if stored != expected:
        return [f"TFORM1 holds {len(stored)} bytes that differ from {args.layout} "
                f"({len(expected)} bytes)"]
    return []


def check_version(pe, args):
    records = [key for key in resources(pe) if key[0] == RT_VERSION]
    if len(records) != 1 or not getattr(pe, "VS_FIXEDFILEINFO", None):
        return [f"{len(records)} version records, expected 1"]
    problems = []
    fixed = pe.VS_FIXEDFILEINFO[0]
    if fixed.Signature != 0xFEEF04BD:
        problems.append(f"fixed part signature {fixed.Signature:#x}")
    for what, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                         ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if version != (1, 0, 0, 0):
            problems.append(f"fixed {what} version {'.'.join(map(str, version))}, expected 1.0.0.0")

    blocks = {block.Key: block for block in pe.FileInfo[0]}
    tables = {table.LangID.decode().upper(): table
              for table in getattr(blocks.get(b"StringFileInfo"), "StringTable", [])}
    if "040904B0" not in tables:
        problems.append(f"string tables {sorted(tables)}, expected 040904B0")
    else:
        strings = {name.decode(): value.decode()
                   for name, value in tables["040904B0"].entries.items()}
        for name, value in EXPECTED_STRINGS.items():
            if strings.get(name) != value:
                problems.append(f"{name} is {strings.get(name)!r}, expected {value!r}")
    translations = [var.entry[b"Translation"]
                    for var in getattr(blocks.get(b"VarFileInfo"), "Var", [])
                    if b"Translation" in var.entry]
    if translations[:1] != ["0x0409 0x04b0"]:
        problems.append(f"VarFileInfo Translation is {translations[:1]}, not 0x409, 1200")
    return problems


def check_manifest(pe, args):
    with open(args.manifest, "rb") as f:
        expected = f.read()
    manifests = {key: languages for key, languages in resources(pe).items()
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
    found = resources(pe)
    groups = sorted((key for key in found if key[0] == RT_GROUP_ICON),
                    key=lambda key: (isinstance(key[1], int), key[1]))
    if not groups:
        return ["no icon group"]
    # The first group, in the order of the resource directory, is the file's icon.
    group = only_language(found, *groups[0])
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
        image = only_language(found, RT_ICON, icon_id)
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
        problems = CHECKS[args.check](pefile.PE(args.exe), args)
    except (Failure, pefile.PEFormatError, struct.error, ValueError,
            ElementTree.ParseError) as error:
        problems = [f"cannot read: {error}"]
    for problem in problems:
        print(f"{args.exe}: {args.check}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
