#!/usr/bin/python3
"""Makes the zip package with CPack and checks what it holds and its line in SHA256SUMS.

    check_package.py CPACK CPACK_CONFIG WORK_DIR VERSION BIN_DIR SOURCE_DIR
"""
import hashlib
import pathlib
import shutil
import subprocess
import sys
import zipfile

failures = []


def expect(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")


def main():
    cpack, config, work, version, bin_dir, source = sys.argv[1:7]
    work, bin_dir, source = pathlib.Path(work), pathlib.Path(bin_dir), pathlib.Path(source)
    shutil.rmtree(work, ignore_errors=True)
    run = subprocess.run([cpack, "-G", "ZIP", "--config", config, "-B", str(work)],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        print("FAIL cpack could not make the zip package")
        return 1

    name = f"Kestova-{version}-win32"
    package = work / f"{name}.zip"
    expect("the package's file name", True, package.is_file())
    if not package.is_file():
        print("\n".join("FAIL " + f for f in failures))
        return 1
    print(f"{package.name}: {package.stat().st_size} bytes")

    # The files and what each must be byte for byte.
    wanted = {
        f"{name}/Kestova.exe": bin_dir / "Kestova.exe",
        f"{name}/Vostrel.dll": bin_dir / "Vostrel.dll",
        f"{name}/README.txt": source / "README.md",
        f"{name}/LICENSE.txt": source / "LICENSE",
    }
    with zipfile.ZipFile(package) as z:
        names = sorted(i.filename for i in z.infolist() if not i.is_dir())
        expect(f"{package.name}: files", sorted(wanted), names)
        for inside, original in wanted.items():
            if inside in names:
                expect(f"{package.name}: {inside} is {original}", True, z.read(inside) == original.read_bytes())

    sums = work / "SHA256SUMS"
    lines = sums.read_text().splitlines() if sums.is_file() else []
    digest = hashlib.sha256(package.read_bytes()).hexdigest()
    expect("SHA256SUMS", [f"{digest}  {package.name}"], lines)

    for f in failures:
        print("FAIL " + f)
    print(f"{package.name}: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
