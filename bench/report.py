#!/usr/bin/python3
"""Turns the benchmark programs' output into the tables of bench/results.md and the README.

    report.py BENCH_OUTPUT ROAD_OUTPUT STEPS_OUTPUT QUESTIONS_OUTPUT BIN_DIR OUT_MD

Each figure is a median with its spread, the 10th to the 90th percentile, beside it.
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


def spread(values, digits, unit):
    """ "9.0 ms (8.4–10.1)": the median, and the 10th to 90th percentile where there are samples enough."""
    median = f"{statistics.median(values):.{digits}f}"
    if len(values) < 3:
        return f"{median} {unit}"
    deciles = statistics.quantiles(values, n=10, method="inclusive")
    return f"{median} {unit} ({deciles[0]:.{digits}f}–{deciles[8]:.{digits}f})"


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
    bench, road, steps, questions, bin_dir, out = sys.argv[1:7]
    v = read_pairs(bench)
    v.update(read_pairs(road))
    v.update(read_pairs(steps))
    v.update(read_pairs(questions))
    # the road is measured in ns; shown in µs
    for key in [k for k in v if k[0] == "road_ns"]:
        v[("road_us", key[1])] = [x / 1000 for x in v.pop(key)]
    rows = []

    def row(label, metric, a="kestova", b="reference", unit="ms", target=None, digits=1):
        ka, kb = v.get((metric, a)), v.get((metric, b))
        if not ka or not kb:
            return
        ratio = statistics.median(ka) / statistics.median(kb) if statistics.median(kb) else float("nan")
        verdict = "" if target is None else ("met" if ratio <= target else "missed")
        rows.append((label, spread(ka, digits, unit), spread(kb, digits, unit), f"{ratio:.2f}",
                     "" if target is None else f"≤ {target:.2f} ({verdict})", len(ka)))

    row("start-up: process creation to window shown", "startup_ms", target=1.05)
    row("start-up in isolated mode (/isolated)", "startup_ms", a="kestova_isolated", target=1.05)
    row("click to message shown", "click_to_dialog_ms", target=0.85)
    row("click to message shown in isolated mode, a helper ready", "click_to_dialog_ms", a="kestova_isolated",
        target=0.85)
    row("OK to library released", "ok_to_released_ms", target=1.05)
    row("query road without the dialog, per road", "road_us", b="kernel32", unit="µs", target=1.10)
    row("peak working set after start", "peak_working_set_kb_after_start", unit="KiB", digits=0)
    row("peak working set after the clicks", "peak_working_set_kb_after_clicks", unit="KiB", target=1.05, digits=0)
    row("private bytes after start", "private_kb_after_start", unit="KiB", digits=0)
    row("private bytes after the clicks", "private_kb_after_clicks", unit="KiB", target=1.05, digits=0)

    steps = []
    for label, metric in (("load, look-up, call and message", "step_load_call_us"),
                          ("dialog made, shown, in its loop", "step_created_us"),
                          ("first paint of the dialog and its controls", "step_painted_us"),
                          ("OK to the dialog gone", "step_dismissed_us"),
                          ("library released", "step_released_us")):
        ka, kb = v.get((metric, "kestova")), v.get((metric, "reference"))
        if ka and kb:
            steps.append((label, spread(ka, 0, "µs"), spread(kb, 0, "µs")))
    plain_load, plain_call = v.get(("step_load_us", "reference")), v.get(("step_call_us", "reference"))

    # The road's questions that the process cannot answer itself, each timed in a loop.
    asked = []
    for label, name in (("the cursor's clip (before the call, after the release)", "cursor_clip"),
                        ("the cursor's display count (`ShowCursor` up, and down again)", "cursor_count"),
                        ("another thread in the process (before the release, after it)", "another_thread"),
                        ("the thread's priority", "thread_priority"),
                        ("the process's priority class", "priority_class"),
                        ("a mouse capture", "mouse_capture"),
                        ("the clipboard left open (`CloseClipboard`)", "clipboard"),
                        ("the queue after the release", "queue_state"),
                        ("for scale: the thread's locale, answered in the process", "in_process_thread_locale")):
        us, count = v.get(("question_us", name)), v.get(("question_count", name))
        if us and count:
            asked.append((label, us[0], int(count[0])))
    road_plain = v.get(("road_us", "kernel32"))

    sizes = []
    for name, target in (("Kestova.exe", 200 * 1024), ("Reference.exe", None), ("Vostrel.dll", 16 * 1024)):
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
        "| one click, step by step, in-process | Kestova | plain Win32 |",
        "|---|---|---|",
        *[f"| {s[0]} | {s[1]} | {s[2]} |" for s in steps],
        "",
        *(["| the road's questions to the system | a call | calls a road | µs a road |",
           "|---|---|---|---|",
           *[f"| {a[0]} | {a[1]:.1f} µs | {a[2]} | {a[1] * a[2]:.0f} |" for a in asked],
           f"| in all | | {sum(a[2] for a in asked)} | {sum(a[1] * a[2] for a in asked):.0f}"
           + (f" ({100 * sum(a[1] * a[2] for a in asked) / statistics.median(road_plain):.1f} % of the plain road)"
              if road_plain else "") + " |",
           ""] if asked else []),
        f"Medians with the 10th–90th percentile in brackets, under Wine on a private Xvfb display. Machine: {machine()}.",
        "The road's plain column is the same load, look-up, call, copy, format and release in bare kernel32",
        "calls, timed one road of each in turn; memory is measured after start and after the clicks of the first run; under Wine the private",
        "bytes are the host process's VmData. The steps are timed inside one program that clicks both roads",
        "in turns: Kestova's QueryStatusOnce and message dialog, and bare kernel32 calls with MessageBoxW"
        + (f" (whose first step is LoadLibraryW, {statistics.median(plain_load):.0f} µs, and the call with the"
           f" message, {statistics.median(plain_call):.0f} µs)" if plain_load and plain_call else "") + ".",
    ]
    text = "\n".join(lines) + "\n"
    with open(out, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
