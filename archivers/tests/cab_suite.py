#!/usr/bin/env python3
"""libmspack's own test cabinets through cab32.dll, each tree compared on disk with the one
cabextract writes.

    cab_suite.py SUITE MANIFEST WORK DRIVER LIBRARY [wine]

DRIVER calls LIBRARY's entry point `Cab` once, as arclib does (the Linux driver dlopens the
ELF library; with `wine`, dll_driver.exe loads the DLL under Wine). The set multi_basic_pt1-5
is copied under the names its headers give each other (cabd_multi_basic_ptN.cab), so that
cabextract and cab32 find the later cabinets as a user's set would have them.

In scope are the cabinets cabextract extracts without an error: cab32 must answer 0 and leave
the same tree (names, kinds, sizes, contents). For the others cab32 must answer an error and
leave only whole files: each one cabextract also wrote, of the size its listing declares.
MANIFEST lists every cabinet with its scope and the reason; cabextract's verdict must agree
with it, so that the list stays true.
Exits 0 when all agree, 1 with a report, 77 when cabextract or the suite is missing."""
import os
import shutil
import subprocess
import sys

# The tree on disk, as the Win32 fixture comparison walks it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32",
                                "tests"))
from fixture_trees import tree, windows_path  # noqa: E402

SET = ["multi_basic_pt%d.cab" % i for i in range(1, 6)]


def declared_sizes(cabinet):
    """{name: size} from cabextract's listing."""
    done = subprocess.run(["cabextract", "-l", cabinet], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    sizes = {}
    for line in done.stdout.decode("latin-1").splitlines():
        columns = line.split(" | ")
        if len(columns) == 3 and columns[0].strip().isdigit():
            sizes[columns[2].replace("\\", "/")] = int(columns[0])
    return sizes


def run_cab32(driver, library, wine, archive, destination):
    """cab32's result, as "0x..."."""
    line = '-x "%s" "%s"'
    if wine:
        for _ in range(2):  # Wine under load now and then ends a process before it prints
            shutil.rmtree(destination, ignore_errors=True)
            done = subprocess.run(
                ["wine", driver, windows_path(library), "Cab",
                 line % (windows_path(archive), windows_path(destination))],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                timeout=120)
            code = done.stdout.decode(errors="replace").split(" ", 1)[0]
            if code:
                return code
        return "(nothing printed)"
    done = subprocess.run([driver, library, "Cab", line % (archive, destination)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=120)
    return "0x0" if done.returncode == 0 else done.stderr.decode().split()[-1]


def read_manifest(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            name, scope, reason = line.rstrip("\n").split("\t")
            rows[name] = (scope == "yes", reason)
    return rows


def main():
    suite, manifest, work, driver, library = sys.argv[1:6]
    wine = len(sys.argv) > 6 and sys.argv[6] == "wine"
    if shutil.which("cabextract") is None:
        print("cabextract is not installed: skipped")
        return 77
    if not os.path.isdir(suite):
        print("no suite at %s: skipped" % suite)
        return 77
    shutil.rmtree(work, ignore_errors=True)
    cabinets = os.path.join(work, "cabinets")
    os.makedirs(cabinets)
    for name in os.listdir(suite):
        if name.endswith(".cab"):
            target = "cabd_" + name if name in SET else name
            shutil.copyfile(os.path.join(suite, name), os.path.join(cabinets, target))
    rows = read_manifest(manifest)
    problems = []
    names = sorted(os.listdir(cabinets))
    if set(names) != set(rows):
        problems.append("the manifest lists %s, the suite holds %s" % (
            sorted(set(rows) - set(names)), sorted(set(names) - set(rows))))
    in_scope = 0
    for name in names:
        archive = os.path.join(cabinets, name)
        expected = os.path.join(work, "cabextract", name)
        os.makedirs(expected)
        peer = subprocess.run(["cabextract", "-q", "-d", expected, archive],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120)
        scope, _ = rows.get(name, (None, ""))
        if scope is not None and scope != (peer.returncode == 0):
            problems.append("%s: cabextract exits %d, the manifest says %s" % (
                name, peer.returncode, "in scope" if scope else "out of scope"))
        ours = os.path.join(work, "cab32", name)
        code = run_cab32(driver, library, wine, archive, ours)
        got, want = tree(ours), tree(expected)
        if peer.returncode == 0:
            in_scope += 1
            if code != "0x0" or got != want:
                problems.append("%s: result %s; missing %s, extra %s, differing %s" % (
                    name, code, sorted(set(want) - set(got)), sorted(set(got) - set(want)),
                    sorted(p for p in set(got) & set(want) if got[p] != want[p])))
            continue
        sizes = declared_sizes(archive)
        partial = [p for p, (kind, detail) in got.items() if kind == "file" and (
            want.get(p) != (kind, detail) or int(detail.split()[0]) != sizes.get(p))]
        if code == "0x0" or partial:
            problems.append("%s: result %s, not whole: %s" % (name, code, sorted(partial)))
    print("%d cabinets, %d in scope; %d problems" % (len(names), in_scope, len(problems)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
