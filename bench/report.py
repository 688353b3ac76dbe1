#!/usr/bin/python3
"""Turns the benchmark programs' output into the table of bench/results.md.

    report.py BENCH_OUTPUT ROAD_OUTPUT BIN_DIR OUT_MD
"""
import os
import platform
import statistics
import subprocess
import sys
from collections import defaultdict

import pefile


def read_pairs(path):
    values = defaultdict(list)
    for line in open(path):
        parts = line.split()
        if len(parts) == 3:
            values[(parts[0], parts[1])].append(float(parts[2]))
        elif len(parts) == 2:
            values[("road_ns", parts[0])].append(float(parts[1]))
    return values


def imports(path):
    pe = pefile.PE(path)
    return ", ".join(sorted(e.dll.decode().upper() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])))


def machine():
    cpu = ""
    try:
        cpu = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    return f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}, {wine}"


def main():
    bench, road, bin_dir, out = sys.argv[1:5]
    v = read_pairs(bench)
    v.update(read_pairs(road))
    rows = []

    def row(label, metric, a="kestova", b="reference", unit="ms", target=None, digits=1):
        ka, kb = v.get((metric, a)), v.get((metric, b))
        if not ka or not kb:
            return
        ma, mb = statistics.median(ka), statistics.median(kb)
        ratio = ma / mb if mb else float("nan")
        verdict = "" if target is None else ("met" if ratio <= target else "missed")
        rows.append((label, f"{ma:.{digits}f} {unit}", f"{mb:.{digits}f} {unit}", f"{ratio:.2f}",
                     "" if target is None else f"≤ {target:.2f} ({verdict})", len(ka)))


    row("start-up: process creation to window shown", "startup_ms", target=1.10)
    row("click to message shown", "click_to_dialog_ms", target=1.10)
    row("OK to library released", "ok_to_released_ms", target=1.10)
    row("query road without the dialog, per road", "road_ns", b="kernel32", unit="µs", target=1.05, digits=1)
    # the road is measured in ns; show µs
    if rows and rows[-1][0].startswith("query road"):
        ka = statistics.median(v[("road_ns", "kestova")]) / 1000
        kb = statistics.median(v[("road_ns", "kernel32")]) / 1000
        r = rows[-1]
        rows[-1] = (r[0], f"{ka:.1f} µs", f"{kb:.1f} µs", r[3], r[4], r[5])
    row("peak working set after start", "peak_working_set_kb_after_start", unit="KiB", digits=0)
    row("peak working set after the clicks", "peak_working_set_kb_after_clicks", unit="KiB", digits=0)
    row("private bytes after start", "private_kb_after_start", unit="KiB", digits=0)
    row("private bytes after the clicks", "private_kb_after_clicks", unit="KiB", digits=0)

    sizes = []
    for name, target in (("Kestova.exe", 160 * 1024), ("Reference.exe", None), ("Vostrel.dll", 16 * 1024)):
        path = os.path.join(bin_dir, name)
        size = os.path.getsize(path)
        verdict = "" if target is None else f"≤ {target // 1024} KB ({'met' if size <= target else 'missed'})"
        sizes.append((name, f"{size:,} bytes", verdict, imports(path)))

    lines = [
        "| measure | Kestova | plain Win32 | ratio | target | samples |",
        "|---|---|---|---|---|---|",
        *[f"| {r[0]} | {r[1]} | {r[2]} | {r[3]} | {r[4]} | {r[5]} |" for r in rows],
        "",
        "| file | size | target | imports |",
        "|---|---|---|---|",
        *[f"| {s[0]} | {s[1]} | {s[2]} | {s[3]} |" for s in sizes],
        "",
        f"Medians, under Wine on a private Xvfb display. Machine: {machine()}.",
        "The road's plain column is the same load, look-up, call, copy, format and release in bare kernel32",
        "calls; memory is measured after start and after the clicks of the first run; under Wine the private",
        "bytes are the host process's VmData.",
    ]
    text = "\n".join(lines) + "\n"
    with open(out, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
