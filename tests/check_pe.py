#!/usr/bin/python3
"""Checks the built PE files with pefile: machine, kind, exports, imports, resources.

    check_pe.py library Vostrel.dll
    check_pe.py program Kestova.exe
"""
import struct
import sys

import pefile

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll", "advapi32.dll",
    "shell32.dll", "ole32.dll", "oleaut32.dll", "uxtheme.dll", "ntdll.dll", "psapi.dll",
}

failures = []


def expect(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")


def imported_dlls(pe):
    return sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))


def check_common(pe, path, dll):
    expect(f"{path}: machine", pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pe.FILE_HEADER.Machine)
    expect(f"{path}: optional header magic (PE32)", pefile.OPTIONAL_HEADER_MAGIC_PE, pe.OPTIONAL_HEADER.Magic)
    expect(f"{path}: is a DLL", dll, pe.is_dll())
    dlls = imported_dlls(pe)
    foreign = [d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")]
    expect(f"{path}: imports from DLLs that are not part of Windows", [], foreign)
    print(f"{path}: {len(pe.__data__)} bytes, imports {', '.join(dlls)}")
    return dlls


def check_library(path):
    pe = pefile.PE(path)
    check_common(pe, path, dll=True)
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        failures.append(f"{path}: no export directory")
        return
    expect(f"{path}: name in the export directory", b"Vostrel.dll", pe.get_string_at_rva(exports.struct.Name))
    expect(f"{path}: ordinal base", 1, exports.struct.Base)
    expect(f"{path}: number of functions", 1, exports.struct.NumberOfFunctions)
    expect(f"{path}: number of names", 1, exports.struct.NumberOfNames)
    expect(f"{path}: exports (name, ordinal)", [(b"QueryStatus", 1)], [(s.name, s.ordinal) for s in exports.symbols])
    # Every export must point into executable code: no exported data, no forwarders.
    for s in exports.symbols:
        section = pe.get_section_by_rva(s.address)
        executable = bool(section and section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
        expect(f"{path}: export {s.name!r} lies in code", True, executable)
        expect(f"{path}: export {s.name!r} is forwarded", None, s.forwarder)


def check_program(path):
    pe = pefile.PE(path)
    dlls = check_common(pe, path, dll=False)
    expect(f"{path}: subsystem", pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], pe.OPTIONAL_HEADER.Subsystem)
    expect(f"{path}: imports Vostrel.dll", False, "vostrel.dll" in dlls)
    expect(f"{path}: has an export directory", False, hasattr(pe, "DIRECTORY_ENTRY_EXPORT"))

    resources = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        kind_name = kind.id if kind.name is None else str(kind.name)
        for entry in kind.directory.entries:
            name = entry.id if entry.name is None else str(entry.name)
            leaf = entry.directory.entries[0].data.struct
            resources[(kind_name, name)] = pe.get_data(leaf.OffsetToData, leaf.Size)
    expect(f"{path}: icon group MAINICON", True, (pefile.RESOURCE_TYPE["RT_GROUP_ICON"], "MAINICON") in resources)
    # Sharp from 100 to 200 %: the small icon's sizes (16 to 32), the large one's (32 to 64), Explorer's 256.
    group = resources.get((pefile.RESOURCE_TYPE["RT_GROUP_ICON"], "MAINICON"), b"")
    count = struct.unpack_from("<H", group, 4)[0] if len(group) >= 6 else 0
    sizes = sorted((group[6 + 14 * i] or 256) for i in range(count) if len(group) >= 6 + 14 * (i + 1))
    for size in (16, 20, 24, 32, 40, 48, 64, 256):
        expect(f"{path}: MAINICON holds an image of {size} pixels (holds {sizes})", True, size in sizes)
    manifest = resources.get((pefile.RESOURCE_TYPE["RT_MANIFEST"], 1), b"").decode("utf-8", "replace")
    for needle in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"',
                   'processorArchitecture="x86"', 'publicKeyToken="6595b64144ccf1df"',
                   'level="asInvoker"', 'uiAccess="false"'):
        expect(f"{path}: manifest (resource 1) contains {needle}", True, needle in manifest)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    {"library": check_library, "program": check_program}[kind](path)
    for f in failures:
        print("FAIL " + f)
    print(f"{path}: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
