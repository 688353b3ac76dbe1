"""Shows that a test run leaves the home folder as it found it: no desktop entries, icons, menus
or file types from Wine's desktop-menu builder, no default Wine prefix, nothing new at its top.

    check_home.py snapshot STATE_FILE
    check_home.py compare STATE_FILE BUILD_DIR

"snapshot" records the folders below; "compare" lists what changed since and exits with 1 if
anything did. Other programs on the same account may run Wine meanwhile: an entry that names a
Wine prefix outside BUILD_DIR, and what only such entries refer to, is theirs and is listed apart.
"""
import json
import os
import re
import sys

HOME = os.path.expanduser("~")
# Where Wine writes into a home folder: the desktop-menu builder's entries, icons, menus, folder
# entries and file types; the default prefix and Wine's download cache.
WATCHED = [
    ".local/share/applications",
    ".local/share/icons",
    ".config/menus",
    ".local/share/desktop-directories",
    ".local/share/mime",
    ".wine",
    ".cache/wine",
]
DESKTOP_FOLDERS = tuple(WATCHED[:5])
ENTRY_TYPES = (".desktop", ".menu", ".directory", ".xml")
# Folders whose own entries are compared, not what lies below them.
TOPS = ["", ".local", ".local/share", ".config"]


def describe(path):
    st = os.lstat(path)
    kind = "dir" if os.path.isdir(path) and not os.path.islink(path) else "file"
    return [kind, st.st_size if kind == "file" else 0, st.st_mtime_ns if kind == "file" else 0]


def take():
    seen = {}
    for top in TOPS:
        folder = os.path.join(HOME, top)
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                seen[os.path.join(top, name)] = ["entry", 0, 0]
    for watched in WATCHED:
        root = os.path.join(HOME, watched)
        if not os.path.lexists(root):
            continue
        seen[watched] = describe(root)
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                seen[os.path.relpath(path, HOME)] = describe(path)
    return seen


def text_of(relative):
    try:
        with open(os.path.join(HOME, relative), "rb") as f:
            return f.read(1 << 20).decode("utf-8", "replace")
    except OSError:
        return ""


def foreign_changes(changed, build_dir):
    """The changes that belong to Wine prefixes outside build_dir."""
    build_dir = os.path.realpath(build_dir)
    texts = {c: text_of(c) for c in changed if c.endswith(ENTRY_TYPES) and os.path.isfile(os.path.join(HOME, c))}
    theirs = set()
    for c, text in texts.items():
        prefixes = re.findall(r'WINEPREFIX="([^"]+)"', text)
        if prefixes and not any(os.path.realpath(p).startswith(build_dir + os.sep) for p in prefixes):
            theirs.add(c)

    # Menus name their entries (by the path below applications/, joined with '-'), entries their
    # icons, file types and folders: what their entries name, or what names theirs, is theirs.
    def names(c):
        applications = ".local/share/applications/"
        base = c[len(applications):].replace("/", "-") if c.startswith(applications) else os.path.basename(c)
        return {base, os.path.splitext(os.path.basename(c))[0]}

    grown = True
    while grown:
        grown = False
        for c in texts.keys() - theirs:
            if any(n in texts[t] for t in theirs for n in names(c)) or any(
                    n in texts[c] for t in theirs for n in names(t) if n.endswith(ENTRY_TYPES)):
                theirs.add(c)
                grown = True
    # Icons, the file-type database and folders name no prefix. Written with an entry, they are
    # theirs while only their entries changed; where both changed, an entry of ours may have been
    # written over by theirs of the same name, and everything counts.
    ours_entries = texts.keys() - theirs
    if theirs and not ours_entries:
        for c in changed:
            if c not in texts and c.startswith(DESKTOP_FOLDERS):
                theirs.add(c)
    # A folder new for their changes alone is theirs.
    for c in sorted(changed, key=len, reverse=True):
        below = [o for o in changed if o.startswith(c + os.sep)]
        if below and all(o in theirs for o in below):
            theirs.add(c)
    return theirs


def main():
    mode, state = sys.argv[1], sys.argv[2]
    if mode == "snapshot":
        os.makedirs(os.path.dirname(os.path.abspath(state)), exist_ok=True)
        with open(state, "w") as f:
            json.dump(take(), f)
        print(f"home folder {HOME}: {len(take())} entries recorded")
        return 0
    if not os.path.exists(state):
        print(f"no record of the home folder from the start of the run ({state})")
        return 1
    with open(state) as f:
        before = json.load(f)
    after = take()
    changed = sorted(k for k in before.keys() | after.keys() if before.get(k) != after.get(k))
    theirs = foreign_changes(changed, sys.argv[3])
    ours = [c for c in changed if c not in theirs]
    for c in changed:
        what = "new" if c not in before else "gone" if c not in after else "changed"
        who = "  (another Wine prefix's)" if c in theirs else ""
        print(f"{what}: ~/{c}{who}")
    if ours:
        print(f"the run changed {len(ours)} entries of the home folder {HOME}; expected none")
        return 1
    print(f"home folder {HOME} unchanged by the run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
