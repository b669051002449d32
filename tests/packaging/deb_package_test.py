"""Checks the Debian package: its control fields and contents, its licence and changelog, the
hardening of its programs, its service (unit, system user, polkit rule), and lintian's
verdict."""

import argparse
import gzip
import io
import os
import re
import subprocess
import tarfile

from packaging_support import (INSTALLED_FILES, Failures, built_deb, check_service_files, run,
                               temporary_directory)


def control_fields(deb):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Maintainer", "Section", "Depends",
                 "Description"):
        fields[name] = run(["dpkg-deb", "--field", deb, name]).stdout.strip()
    return fields


def members(deb, part):
    """The members of the package's data or control archive, by path without the leading ./"""
    archive = subprocess.run(["dpkg-deb", part, deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        return {member.name.removeprefix("./"): member for member in tar.getmembers()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package-dir", required=True)
    parser.add_argument("--version", required=True)
    arguments = parser.parse_args()
    failures = Failures()
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()

    deb = built_deb(arguments.package_dir)
    failures.check(deb.endswith(f"/zorvanta_{arguments.version}_{architecture}.deb"),
                   f"package file name {deb}")

    fields = control_fields(deb)
    print(fields, flush=True)
    failures.check(fields["Package"] == "zorvanta", "Package")
    failures.check(fields["Version"] == arguments.version, "Version")
    failures.check(fields["Architecture"] == architecture, "Architecture")
    failures.check(re.fullmatch(r".+ <[^@ ]+@[^> ]+>", fields["Maintainer"]) is not None,
                   "Maintainer is not a name and an address")
    failures.check(fields["Section"] == "utils", "Section")
    description = fields["Description"].splitlines()
    failures.check(len(description) > 2 and description[0].startswith("desktop monitor for")
                   and description[1].startswith(" Zorvanta"), "Description")
    # Depends comes from the libraries the programs link, each with the version they need.
    depends = {re.match(r"[a-z0-9.+-]+", entry.strip())[0]: entry.strip()
               for entry in fields["Depends"].split(",") if entry.strip()}
    for library in ("libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6dbus6",
                    "libhidapi-hidraw0", "libudev1"):
        failures.check("(>= " in depends.get(library, ""),
                       f"Depends lacks {library} with its version: {fields['Depends']}")

    data = members(deb, "--fsys-tarfile")
    for relative in INSTALLED_FILES:
        member = data.get("usr/" + relative)
        if not failures.check(member is not None and member.isfile(), f"usr/{relative} missing"):
            continue
        failures.check(member.uname == "root" and member.gname == "root",
                       f"usr/{relative} owned by {member.uname}:{member.gname}")
        expected_mode = 0o755 if relative.startswith("bin/") else 0o644
        failures.check(member.mode & 0o7777 == expected_mode,
                       f"usr/{relative} has mode {oct(member.mode)}")
    failures.check(not [name for name in data if name.startswith("usr/local")],
                   "files under /usr/local")

    control = members(deb, "--ctrl-tarfile")
    for script in ("postinst", "postrm"):
        member = control.get(script)
        if failures.check(member is not None, f"no {script}"):
            failures.check(member.mode & 0o777 == 0o755, f"{script} has mode {oct(member.mode)}")
    failures.check("md5sums" in control, "no md5sums")

    with temporary_directory() as unpacked:
        run(["dpkg-deb", "--extract", deb, unpacked])
        check_documents(failures, unpacked, arguments.version)
        check_hardening(failures, unpacked)
        check_service_files(failures, os.path.join(unpacked, "usr"))
    check_lintian(failures, deb)
    failures.exit()


def check_documents(failures, unpacked, version):
    """The licence in Debian's machine-readable form, and the changelog of this version."""
    doc = os.path.join(unpacked, "usr/share/doc/zorvanta")
    with open(os.path.join(doc, "copyright"), encoding="utf-8") as copyright_file:
        copyright_text = copyright_file.read()
    failures.check(copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        "copyright is not in the machine-readable format")
    failures.check(re.search(r"^Files: \*\nCopyright: 2026 Tallorick\nLicense: MIT$",
                             copyright_text, re.MULTILINE) is not None,
                   "copyright does not put every file under the MIT licence")
    with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as changelog:
        newest = changelog.readline()
    failures.check(newest.startswith(f"zorvanta ({version}) "),
                   f"the changelog's newest entry is {newest!r}")


def check_hardening(failures, unpacked):
    """The programs carry the hardening of Debian's build flags: PIE, stack protector, fortified
    functions, relro and bind-now. (Control-flow protection is not among the flags that
    dpkg-buildflags gives on Debian 12.)"""
    for program in ("zorvanta", "zorvanta-upssim"):
        path = os.path.join(unpacked, "usr/bin", program)
        result = run(["hardening-check", "--nocfprotection", path])
        print(result.stdout, flush=True)
        failures.check(result.returncode == 0, f"{program} is not hardened: {result.stdout}")


def check_lintian(failures, deb):
    """Lintian passes the package without an error or a warning."""
    result = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                  "--display-info", deb])
    print(result.stdout + result.stderr, flush=True)
    failures.check(result.returncode == 0, "lintian: " + result.stdout)


if __name__ == "__main__":
    main()
