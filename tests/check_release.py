#!/usr/bin/python3
"""The release as `--target package` makes it, checked one behaviour at a time.

    check_release.py make CPACK CPACK_CONFIG WORK_DIR
    check_release.py CHECK WORK_DIR VERSION BIN_DIR SOURCE_DIR PRODUCT_VERSION PROJECT_URL

VERSION is the build's (1.1.0, or 1.1.0-dev for a development build), PRODUCT_VERSION the
product version that it names (1.1.0-dev+<commit>), PROJECT_URL the project's home page.

"make" runs CPack (zip and installer) into WORK_DIR/package, publishing into WORK_DIR/release;
each CHECK then looks at one thing there.
"""
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pefile
import yaml

failures = []
PUBLISHER = "the Kestova developers"


def expect(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")


def make(cpack, config, work):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    run = subprocess.run([cpack, "-G", "ZIP;NSIS", "--config", config, "-B", str(work / "package"),
                          "-D", f"CPACK_KESTOVA_RELEASE_DIRECTORY={work / 'release'}"],
                         capture_output=True, text=True, timeout=240)
    print(run.stdout + run.stderr)
    return run.returncode


class Release:
    def __init__(self, work, version, bin_dir, source, product_version, project_url):
        self.dir = pathlib.Path(work) / "release"
        self.version = version
        self.product_version = product_version
        self.project_url = project_url
        self.bin = pathlib.Path(bin_dir)
        self.source = pathlib.Path(source)
        self.name = f"Kestova-{version}-win32"
        self.zip = self.dir / f"{self.name}.zip"
        # The installer says what it is, beside the zip of the same files.
        self.installer = self.dir / f"{self.name}-setup.exe"

    def zipped(self, inside):
        with zipfile.ZipFile(self.zip) as z:
            return z.read(f"{self.name}/{inside}")


def windows_text(path):
    """A text file as Windows keeps it: LF in the repository, CRLF in the release."""
    return path.read_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def check_folder(r):
    """The release folder holds what is released and nothing else (no CPack work folder)."""
    expect(f"{r.dir}: entries", sorted([r.zip.name, r.installer.name, "SHA256SUMS", "winget"]),
           sorted(p.name for p in r.dir.iterdir()))
    winget = r.dir / "winget"
    expect(f"{winget}: files",
           sorted(["Kestova.Kestova.yaml", "Kestova.Kestova.installer.yaml", "Kestova.Kestova.locale.en-US.yaml"]),
           sorted(p.name for p in winget.iterdir()) if winget.is_dir() else [])


def check_zip(r):
    """The zip: one folder with Kestova.exe beside Vostrel.dll, README.txt and LICENSE.txt."""
    wanted = {
        "Kestova.exe": (r.bin / "Kestova.exe").read_bytes(),
        "Vostrel.dll": (r.bin / "Vostrel.dll").read_bytes(),
        "LICENSE.txt": windows_text(r.source / "LICENSE"),
        "README.txt": None,
    }
    with zipfile.ZipFile(r.zip) as z:
        names = sorted(i.filename for i in z.infolist() if not i.is_dir())
    expect(f"{r.zip.name}: files", sorted(f"{r.name}/{n}" for n in wanted), names)
    for inside, original in wanted.items():
        if original is not None and f"{r.name}/{inside}" in names:
            expect(f"{r.zip.name}: {inside} is the built file", True, r.zipped(inside) == original)


def check_readme(r):
    """README.txt is for a Windows user: CRLF, ASCII (or UTF-8 with its BOM), at most 60 lines,
    what the program does, how to start and uninstall it, the library beside it, the licence;
    no build instructions."""
    text = r.zipped("README.txt")
    bom = text.startswith(b"\xef\xbb\xbf")
    expect("README.txt: ASCII, or UTF-8 with a byte-order mark", True,
           bom or all(b < 0x80 for b in text))
    text.decode("utf-8")
    expect("README.txt: LF without CR before it", 0, len(re.findall(rb"(?<!\r)\n", text)))
    expect("README.txt: CR without LF after it", 0, len(re.findall(rb"\r(?!\n)", text)))
    lines = text.decode("utf-8-sig").split("\r\n")
    expect("README.txt: at most 60 lines", True, len(lines) <= 60)
    body = text.decode("utf-8-sig")
    for needle in (f"Kestova {r.version}", "Vostrel.dll must stay in the same folder as Kestova.exe",
                   "Start menu", "Uninstall", "MIT License", "LICENSE.txt"):
        expect(f"README.txt says {needle!r}", True, needle in body)
    for word in ("cmake", "apt-get", "ctest", "scripts/", "mingw", "```", "]("):
        expect(f"README.txt holds no {word!r} (build instructions or Markdown)", False, word in body.lower())
    print(f"README.txt: {len(lines)} lines, {len(text)} bytes")


def check_sums(r):
    """SHA256SUMS: one line for each package, as sha256sum writes it, of the files as shipped."""
    lines = (r.dir / "SHA256SUMS").read_text().splitlines()
    wanted = [f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}" for p in (r.installer, r.zip)]
    expect("SHA256SUMS (in any order)", sorted(wanted), sorted(lines))


def check_winget(r):
    """The winget manifest, multi-file form: each file against the release."""
    def load(name):
        return yaml.safe_load((r.dir / "winget" / name).read_text())
    common = {"PackageIdentifier": "Kestova.Kestova", "PackageVersion": r.version, "ManifestVersion": "1.6.0"}
    version = load("Kestova.Kestova.yaml")
    installer = load("Kestova.Kestova.installer.yaml")
    locale = load("Kestova.Kestova.locale.en-US.yaml")
    for name, manifest, kind in (("version", version, "version"), ("installer", installer, "installer"),
                                 ("defaultLocale", locale, "defaultLocale")):
        for key, value in {**common, "ManifestType": kind}.items():
            expect(f"winget {name} manifest: {key}", value, manifest.get(key))
    expect("winget version manifest: DefaultLocale", "en-US", version.get("DefaultLocale"))
    expect("winget locale manifest: PackageLocale", "en-US", locale.get("PackageLocale"))
    for key, value in {"Publisher": PUBLISHER, "PackageName": "Kestova", "License": "MIT"}.items():
        expect(f"winget locale manifest: {key}", value, locale.get(key))
    expect("winget locale manifest: ShortDescription is given", True, bool(locale.get("ShortDescription")))
    expect("winget locale manifest: PackageUrl (the entry's URLInfoAbout too)", r.project_url, locale.get("PackageUrl"))
    codes = {c.get("InstallerReturnCode"): c.get("ReturnResponse") for c in installer.get("ExpectedReturnCodes", [])}
    expect("winget installer manifest: ExpectedReturnCodes (Kestova running; a restart completes it)",
           {32: "packageInUse", 3010: "rebootRequiredToFinish"}, codes)

    expect("winget installer manifest: InstallerType", "nullsoft", installer.get("InstallerType"))
    expect("winget installer manifest: ProductCode (the uninstall entry's key)", "Kestova", installer.get("ProductCode"))
    digest = hashlib.sha256(r.installer.read_bytes()).hexdigest().upper()
    scopes = {}
    for entry in installer.get("Installers", []):
        scopes[entry.get("Scope")] = entry
        expect(f"winget {entry.get('Scope')} installer: Architecture", "x86", entry.get("Architecture"))
        expect(f"winget {entry.get('Scope')} installer: InstallerSha256", digest, entry.get("InstallerSha256"))
        url = entry.get("InstallerUrl", "")
        expect(f"winget {entry.get('Scope')} installer: InstallerUrl is https and ends in the file name",
               True, url.startswith("https://") and url.endswith("/" + r.installer.name))
        switches = entry.get("InstallerSwitches", {})
        expect(f"winget {entry.get('Scope')} installer: silent switch", "/S", switches.get("Silent"))
        expect(f"winget {entry.get('Scope')} installer: log switch", "/LOG=<LOGPATH>", switches.get("Log"))
    expect("winget installer manifest: scopes", ["machine", "user"], sorted(scopes))
    expect("winget user scope: switch", "/CurrentUser", scopes.get("user", {}).get("InstallerSwitches", {}).get("Custom"))
    expect("winget machine scope: switch", "/AllUsers", scopes.get("machine", {}).get("InstallerSwitches", {}).get("Custom"))


def numbers(version):
    return tuple(int(n) for n in version.split("-")[0].split("."))


def check_changelog(r):
    """CHANGELOG.md, Keep a Changelog: an Unreleased section, then the newest release with its
    date: a release's is this version; a development build's is an older one, which it follows."""
    text = (r.source / "CHANGELOG.md").read_text()
    headings = re.findall(r"^## \[([^\]]+)\](?: - (\d{4}-\d{2}-\d{2}))?$", text, re.M)
    expect("CHANGELOG.md: first heading", "Unreleased", headings[0][0] if headings else None)
    released = [h for h in headings if h[0] != "Unreleased"]
    newest = released[0][0] if released else None
    if r.version.endswith("-dev"):
        expect(f"CHANGELOG.md: newest release {newest} comes before this development build's {r.version}",
               True, bool(newest) and numbers(newest) < numbers(r.version))
    else:
        expect("CHANGELOG.md: newest release (the project's version)", r.version, newest)
    expect("CHANGELOG.md: the newest release's entry has a date", True, bool(released and released[0][1]))


def check_installer_version(r):
    """The installer's version information: the publisher as its company, as the entry does, its
    versions and file name, in US English."""
    pe = pefile.PE(str(r.installer))
    strings, tables, translations = {}, [], []
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                tables.append(table.LangID.decode().lower())
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
            for var in getattr(entry, "Var", []):
                translations += [t.lower() for t in var.entry.values()]
    # makensis writes the code page of its English language table, 1252, even in a Unicode
    # installer; the strings are ASCII, the same in either.
    expect(f"{r.installer.name}: string tables (US English, as makensis writes it)", ["040904e4"], tables)
    expect(f"{r.installer.name}: translations", ["0x0409 0x04e4"], translations)
    expect(f"{r.installer.name}: CompanyName", PUBLISHER, strings.get("CompanyName"))
    expect(f"{r.installer.name}: FileVersion", r.version, strings.get("FileVersion"))
    expect(f"{r.installer.name}: ProductVersion", r.product_version, strings.get("ProductVersion"))
    expect(f"{r.installer.name}: OriginalFilename", r.installer.name, strings.get("OriginalFilename"))
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    major, minor, patch = numbers(r.version)
    expect(f"{r.installer.name}: fixed file version", ((major << 16) | minor, patch << 16),
           (fixed.FileVersionMS, fixed.FileVersionLS) if fixed else None)


CHECKS = {
    "folder": check_folder, "zip": check_zip, "readme": check_readme, "sums": check_sums,
    "winget": check_winget, "changelog": check_changelog, "installer-version": check_installer_version,
}


def main():
    if sys.argv[1] == "make":
        return make(*sys.argv[2:5])
    check, work, version, bin_dir, source, product_version, project_url = sys.argv[1:8]
    release = Release(work, version, bin_dir, source, product_version, project_url)
    if check != "changelog" and not release.installer.is_file():
        print(f"FAIL {release.installer} is missing: the packages were not made")
        return 1
    CHECKS[check](release)
    for f in failures:
        print("FAIL " + f)
    print(f"{check}: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
