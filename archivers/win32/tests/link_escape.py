#!/usr/bin/env python3
"""Links already in the destination (made on the host, where Wine shows the real file system)
never carry a Win32 DLL's writes outside it: each case extracts a ZIP through unzip32.dll
under Wine and checks, with lstat, that the folder outside is as it was and the result is
0x8006 (a member refused).

    link_escape.py DRIVER_EXE UNZIP32_DLL WORK
"""
import os
import shutil
import subprocess
import sys
import zipfile

# name, links made in the destination first (path -> target), members of the ZIP
CASES = [
    ("folder link on the way", {"link": "{outside}"}, ["link/evil.txt", "ok.txt"]),
    ("link up two levels", {"sub/up": "../.."}, ["sub/up/evil.txt", "ok.txt"]),
    ("file link under the member's name", {"f.txt": "{outside}/target.txt"}, ["f.txt", "ok.txt"]),
]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def snapshot(root):
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            content = b""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            entries[os.path.relpath(path, root)] = (os.lstat(path).st_mode, content)
    return entries


def main():
    driver, dll, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    failures = []
    for index, (label, links, members) in enumerate(CASES):
        case = os.path.join(work, str(index))
        outside, dest = os.path.join(case, "outside"), os.path.join(case, "dest")
        os.makedirs(outside)
        os.makedirs(dest)
        with open(os.path.join(outside, "target.txt"), "wb") as f:
            f.write(b"outside")
        for path, target in links.items():
            full = os.path.join(dest, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            os.symlink(target.format(outside=outside), full)
        archive = os.path.join(case, "a.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for member in members:
                z.writestr(member, "from the archive")
        before = snapshot(outside)
        line = '-x  "%s" "%s"' % (windows_path(archive), windows_path(dest))
        done = subprocess.run(["wine", driver, windows_path(dll), "UnZip", line],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120)
        result = done.stdout.decode(errors="replace").split(" ", 1)[0]
        if snapshot(outside) != before:
            failures.append("%s: the folder outside changed" % label)
        if result != "0x8006":
            failures.append("%s: result %s, expected 0x8006" % (label, done.stdout))
        ok = os.path.join(dest, "ok.txt")
        if os.path.islink(ok) or not os.path.isfile(ok):
            failures.append("%s: ok.txt was not extracted" % label)
    for failure in failures:
        print(failure)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
