#!/usr/bin/env python3
"""Every shared fixture through the Linux Zelvorn and through Zelvorn.exe under Wine (each with
its own archiver libraries): both must report the same success or failure and leave the same
tree, walked on disk with lstat (names, kinds, sizes, contents, link targets).

Documented differences of Windows, and only these, are allowed: an entry whose name Windows
cannot keep (a device name, a trailing dot or blank, ':', a reserved character) is not written
there, and neither is a symbolic link (Windows needs a privilege for one; Wine makes none);
a request whose only missing entries are such ones may fail on Windows alone. The fixtures
in KNOWN are listed with the reason they are not compared.

    fixture_trees.py NATIVE_ZELVORN WIN32_ZELVORN FIXTURES WORK NATIVE_DRIVER WIN32_DRIVER

Each fixture is also given to its own library once on each side (the drivers call it as
arclib does), and the result codes must be equal, but for 0x8005 or 0x8006 on Windows alone
where an entry Windows cannot make is missing.
Exits 0 when all agree, 1 with a report otherwise, 77 when the native build or the
fixtures are missing."""
import hashlib
import os
import re
import shutil
import subprocess
import sys

NOT_EXTRACTED = "解凍できません".encode("cp932")
# Fixtures the Win32 libraries read otherwise, and why (none: they carry the same decoders).
KNOWN = {}
# Fixtures that detection on Linux recognises after the fixed probes and Windows, keeping the
# probes alone, does not: their trees are compared as their own libraries write them.
LINUX_DETECTED = {"rar4_sfx.exe", "tar_absolute_paths.tar", "tar_mixed_types.tar",
                  "tar_traversal_paths.tar", "tbz_folders.tbz"}
DEVICE = re.compile(r"^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|CLOCK\$|(COM|LPT)[1-9¹²³]) *(\..*)?$",
                    re.IGNORECASE)


def windows_cannot_keep(name):
    return (name in ("", ".", "..") or DEVICE.match(name) is not None or name[-1] in ". "
            or any(c in '<>:"/\\|?*' or ord(c) < 32 for c in name))


def tree(root):
    """{relative path: (kind, detail)} of everything below root, links not followed."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            info = os.lstat(path)
            if os.path.islink(path):
                entries[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[relative] = ("folder", "")
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entries[relative] = ("file", "%d %s" % (info.st_size, digest))
            else:
                entries[relative] = ("other", "")
        folders[:] = [f for f in folders if not os.path.islink(os.path.join(folder, f))]
    return entries


def failed_requests(output, requests):
    """The requests the program reported as not extracted."""
    failed = set()
    for request in requests:
        marker = ("[%s]" % request).encode("cp932")
        at = output.find(marker)
        if at >= 0 and output.find(NOT_EXTRACTED, at) >= 0:
            rest = output[at + len(marker):]
            if rest.lstrip(b"\r\n").startswith(NOT_EXTRACTED):
                failed.add(request)
    return failed


def run(program, requests, wine):
    command = (["wine"] if wine else []) + [program] + requests
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=600)
    if wine:
        return failed_requests(done.stdout, requests)
    # On Linux each failed request has a line of its own on standard error.
    reasons = done.stderr.decode(errors="replace").splitlines()
    return {r for r in requests if any(line.startswith("Zelvorn: %s: " % r) for line in reasons)}


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


# The library arclib picks for a fixture (by its ending here), its entry point and its
# command line.
LIBRARIES = [
    ((".lzh",), "unlha32.dll", "Unlha", 'e "%s" -x1m1 "%s"'),
    ((".zip",), "unzip32.dll", "UnZip", '-x  "%s" "%s"'),
    ((".cab",), "cab32.dll", "Cab", '-x "%s" "%s"'),
    ((".rar", "_sfx.exe"), "Unrar32.dll", "Unrar", '-x "%s" "%s"'),
    ((".tar", ".tgz", ".gz", ".tbz"), "tar32.dll", "Tar", 'x "%s" "%s"'),
]


def result_codes(names, fixtures, work, native_driver, win32_driver):
    """{fixture: (Linux result, Win32 result)} of one call of its library on each side."""
    codes = {}
    native_bin, win32_bin = os.path.dirname(native_driver), os.path.dirname(win32_driver)
    win32_bin = os.path.join(os.path.dirname(win32_bin), "bin")
    for name in names:
        row = next((r for r in LIBRARIES if name.endswith(r[0])), None)
        if row is None:
            continue
        _, library, entry, shape = row
        archive = os.path.join(fixtures, name)
        out = os.path.join(work, "codes-linux", name)
        linux = subprocess.run([native_driver, os.path.join(native_bin, library), entry,
                                shape % (archive, out)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        linux_code = "0x0" if linux.returncode == 0 else linux.stderr.decode().split()[-1]
        out = os.path.join(work, "codes-win32", name)
        # Under load, Wine now and then ends a process before it prints anything (programs
        # that load no archiver library too): such a run is made once more, and said so.
        for attempt in range(2):
            shutil.rmtree(out, ignore_errors=True)
            win32 = subprocess.run(
                ["wine", win32_driver, windows_path(os.path.join(win32_bin, library)), entry,
                 shape % (windows_path(archive), windows_path(out))],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                timeout=120)
            win32_code = win32.stdout.decode(errors="replace").split(" ", 1)[0]
            if win32_code:
                break
            print("%s: Wine printed nothing (exit %d), run again" % (name, win32.returncode))
        codes[name] = (linux_code, win32_code)
    return codes


def windows_only_missing(linux, win32):
    """What Linux made and Windows could not: links and names Windows cannot keep, with
    everything below them."""
    allowed = {p for p, (kind, _) in linux.items()
               if kind == "link" or any(windows_cannot_keep(part) for part in p.split(os.sep))}
    allowed |= {p for p in linux if any(p.startswith(a + os.sep) for a in allowed)}
    return (set(linux) - set(win32)) & allowed


def main():
    native, win32, fixtures, work, native_driver, win32_driver = sys.argv[1:7]
    if not os.path.exists(native):
        print("no native build at %s: skipped" % native)
        return 77
    if not os.path.isdir(fixtures):
        print("the shared test archives are absent: %s" % fixtures)
        return 77
    if not os.path.exists(native_driver):
        # The Linux driver is built on demand only.
        subprocess.run(["cmake", "--build", os.path.dirname(os.path.dirname(native_driver)),
                        "--target", "archiver_bench_driver"], check=True,
                       stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(fixtures)
                   if not n.endswith((".md", ".tsv")) and not n.startswith("LICENSE"))
    shutil.rmtree(work, ignore_errors=True)
    results = {}
    for side, program, wine in (("linux", native, False), ("win32", win32, True)):
        requests, by_request = [], {}
        for name in names:
            archive, out = os.path.join(fixtures, name), os.path.join(work, side, name)
            if wine:
                archive, out = windows_path(archive), windows_path(out)
            request = '%s "%s"' % (archive, out)
            requests.append(request)
            by_request[request] = name
        failed = run(program, requests, wine)
        results[side] = {by_request[r] for r in failed}

    codes = result_codes(names, fixtures, work, native_driver, win32_driver)
    problems = []
    for name in names:
        sides = ("codes-linux", "codes-win32") if name in LINUX_DETECTED else ("linux", "win32")
        linux = tree(os.path.join(work, sides[0], name))
        win32 = tree(os.path.join(work, sides[1], name))
        allowed_missing = windows_only_missing(linux, win32)
        missing = set(linux) - set(win32)
        extra = set(win32) - set(linux)
        differing = {p for p in set(linux) & set(win32) if linux[p] != win32[p]}
        if name in KNOWN:
            print("%s: not compared (%s)" % (name, KNOWN[name]))
            continue
        if missing - allowed_missing or extra or differing:
            problems.append("%s: missing %s, extra %s, differing %s" % (
                name, sorted(missing - allowed_missing), sorted(extra), sorted(differing)))
        linux_failed, win32_failed = name in results["linux"], name in results["win32"]
        windows_only = bool(missing & allowed_missing)
        linux_code, win32_code = codes.get(name, ("", ""))
        codes_windows_only = windows_only_missing(tree(os.path.join(work, "codes-linux", name)),
                                                  tree(os.path.join(work, "codes-win32", name)))
        if linux_code != win32_code and not (codes_windows_only and
                                             win32_code in ("0x8005", "0x8006")):
            problems.append("%s: result %s on Linux, %s on Win32" % (name, linux_code, win32_code))
        if name in LINUX_DETECTED:
            continue
        if linux_failed != win32_failed and not (win32_failed and windows_only):
            problems.append("%s: Linux %s, Win32 %s" % (
                name, "failed" if linux_failed else "extracted",
                "failed" if win32_failed else "extracted"))
    print("%d fixtures; failed on Linux: %d, on Win32: %d; %d result codes compared" % (
        len(names), len(results["linux"]), len(results["win32"]), len(codes)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
