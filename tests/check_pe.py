#!/usr/bin/python3
"""Checks the built PE files with pefile: machine, kind, exports, imports, resources, version,
hardening.

    check_pe.py library Vostrel.dll [VERSION PRODUCT_VERSION]
    check_pe.py program Kestova.exe [VERSION PRODUCT_VERSION]

VERSION is the build's version (1.1.0, or 1.1.0-dev for a development build), PRODUCT_VERSION
the product version it names (1.1.0-dev+<commit>); the file's version information must carry
both.
"""
import re
import struct
import sys

import pefile

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll", "advapi32.dll",
    "shell32.dll", "ole32.dll", "oleaut32.dll", "uxtheme.dll", "ntdll.dll", "psapi.dll",
}

failures = []

# The oldest Windows the files run on, as README.txt names it: Windows 7.
WINDOWS_7 = (6, 1)

# Functions of the system DLLs that Windows 7 lacks (Windows 8 and later, or Windows 7 only with
# an update): a file that imports one does not start there. Looked up with GetProcAddress instead.
NEWER_THAN_WINDOWS_7 = {
    "AddDllDirectory", "RemoveDllDirectory", "SetDefaultDllDirectories", "GetCurrentThreadStackLimits",
    "GetSystemTimePreciseAsFileTime", "CreateFile2", "GetProcessMitigationPolicy", "SetProcessMitigationPolicy",
    "GetDpiForWindow", "GetDpiForSystem", "SetProcessDpiAwarenessContext", "SetThreadDpiAwarenessContext",
    "GetSystemMetricsForDpi", "AdjustWindowRectExForDpi", "SystemParametersInfoForDpi", "EnableNonClientDpiScaling",
    "GetDpiForMonitor", "SetProcessDpiAwareness", "GetProcessDpiAwareness", "PrefetchVirtualMemory",
    "WaitOnAddress", "WakeByAddressSingle", "WakeByAddressAll", "GetOverlappedResultEx", "CopyFile2",
    "CreateFileMappingFromApp", "MapViewOfFileFromApp", "VirtualAllocFromApp", "GetPackageFamilyName",
    "GetCurrentPackageId", "SetThreadDescription", "GetThreadDescription", "IsWow64Process2",
}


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
    newer = sorted(i.name.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for i in e.imports
                   if i.name and i.name.decode() in NEWER_THAN_WINDOWS_7)
    expect(f"{path}: imports of functions that Windows 7 lacks", [], newer)
    header = pe.OPTIONAL_HEADER
    expect(f"{path}: operating system version in the PE header", WINDOWS_7,
           (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion))
    expect(f"{path}: subsystem version in the PE header", WINDOWS_7,
           (header.MajorSubsystemVersion, header.MinorSubsystemVersion))
    print(f"{path}: {len(pe.__data__)} bytes, imports {', '.join(dlls)}; "
          f"for Windows {header.MajorSubsystemVersion}.{header.MinorSubsystemVersion} and later")
    return dlls


# libssp's report, present only when code built with the stack protector calls __stack_chk_fail.
STACK_PROTECTOR_MARK = b"*** stack smashing detected ***"


def check_hardening(pe, path, program):
    """ASLR with relocations, DEP, no W+X section, SEH not disclaimed; for programs also
    terminal-server awareness and the stack protector (the library has no function that needs a
    canary)."""
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    chars = pefile.DLL_CHARACTERISTICS
    expected = {"IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE": True, "IMAGE_DLLCHARACTERISTICS_NX_COMPAT": True,
                "IMAGE_DLLCHARACTERISTICS_NO_SEH": False}
    if program:
        expected["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"] = True
    for name, wanted in expected.items():
        expect(f"{path}: {name}", wanted, bool(flags & chars[name]))
    expect(f"{path}: relocations stripped", False,
           bool(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]))
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    expect(f"{path}: has base relocations", True, relocations.Size > 0 and bool(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])))
    section_flags = pefile.SECTION_CHARACTERISTICS
    wx = section_flags["IMAGE_SCN_MEM_WRITE"] | section_flags["IMAGE_SCN_MEM_EXECUTE"]
    both = [s.Name.rstrip(b"\0").decode() for s in pe.sections if s.Characteristics & wx == wx]
    expect(f"{path}: sections both writable and executable", [], both)
    protected = pe.__data__.find(STACK_PROTECTOR_MARK) != -1
    if program:
        expect(f"{path}: stack protector linked (libssp)", True, protected)
    names = sorted(n[len("IMAGE_DLLCHARACTERISTICS_"):] for n, v in chars.items()
                   if isinstance(n, str) and n.startswith("IMAGE_DLLCHARACTERISTICS_") and flags & v)
    print(f"{path}: {', '.join(names)}; relocations {relocations.Size} bytes; "
          f"stack protector {'linked (libssp)' if protected else 'not linked: no function needs a canary'}")


def check_library(path):
    pe = pefile.PE(path)
    check_common(pe, path, dll=True)
    check_hardening(pe, path, program=False)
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


def check_program(path, version=None):
    pe = pefile.PE(path)
    dlls = check_common(pe, path, dll=False)
    check_hardening(pe, path, program=True)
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
    if version:
        identity = re.search(r'<assemblyIdentity[^>]*name="Kestova"[^>]*>', manifest)
        numeric = ".".join(version.split("-")[0].split(".") + ["0"])
        expect(f"{path}: manifest's own assemblyIdentity names the version", f'version="{numeric}"',
               re.search(r'version="[^"]*"', identity.group(0)).group(0) if identity else None)


def check_version(path, version, product_version, internal_name, file_type):
    """The VERSIONINFO resource: fixed part and US English Unicode strings; a development build
    is flagged as a pre-release."""
    pe = pefile.PE(path)
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        failures.append(f"{path}: no version information")
        return
    fixed = fixed[0]
    development = version.endswith("-dev")
    major, minor, patch = (int(n) for n in version.split("-")[0].split("."))
    packed = ((major << 16) | minor, patch << 16)
    expect(f"{path}: fixed file version", packed, (fixed.FileVersionMS, fixed.FileVersionLS))
    expect(f"{path}: fixed product version", packed, (fixed.ProductVersionMS, fixed.ProductVersionLS))
    expect(f"{path}: file type (1 program, 2 library)", file_type, fixed.FileType)
    expect(f"{path}: file OS (VOS_NT_WINDOWS32)", 0x40004, fixed.FileOS)
    expect(f"{path}: file flags (VS_FF_PRERELEASE for a development build)", 2 if development else 0,
           fixed.FileFlags & fixed.FileFlagsMask)

    tables, translations = {}, []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(entry, "Var", []):
                translations += var.entry.values()
    expect(f"{path}: string tables (US English, Unicode)", ["040904b0"], [k.lower() for k in tables])
    expect(f"{path}: translations", ["0x0409 0x04b0"], [t.lower() for t in translations])
    strings = next(iter(tables.values()), {})
    wanted = {
        "FileVersion": version, "ProductVersion": product_version, "ProductName": "Kestova",
        "CompanyName": "the Kestova developers",
        "InternalName": internal_name, "OriginalFilename": internal_name + (".dll" if file_type == 2 else ".exe"),
    }
    for key, value in wanted.items():
        expect(f"{path}: version string {key}", value, strings.get(key))
    for key in ("FileDescription", "LegalCopyright"):
        expect(f"{path}: version string {key} is given", True, bool(strings.get(key)))
    expect(f"{path}: LegalCopyright names the project's developers", True,
           "the Kestova developers" in strings.get("LegalCopyright", ""))
    print(f"{path}: version {strings.get('FileVersion')}, \"{strings.get('FileDescription')}\"")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    version, product_version = (sys.argv[3], sys.argv[4]) if len(sys.argv) > 4 else (None, None)
    if development_named_wrongly(version, product_version):
        failures.append(f"{path}: product version {product_version!r} does not begin with {version!r}")
    if kind == "library":
        check_library(path)
    else:
        check_program(path, version)
    if version:
        if kind == "library":
            check_version(path, version, product_version, "Vostrel", 2)
        else:
            check_version(path, version, product_version, "Kestova", 1)
    for f in failures:
        print("FAIL " + f)
    print(f"{path}: {len(failures)} problems")
    return 1 if failures else 0


def development_named_wrongly(version, product_version):
    """A development build's product version is its version and the commit it was built from."""
    return bool(version) and not (product_version == version or product_version.startswith(version + "+"))


if __name__ == "__main__":
    sys.exit(main())
