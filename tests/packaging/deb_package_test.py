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
    for script in ("postinst", "prerm", "postrm"):
        member = control.get(script)
        if failures.check(member is not None, f"no {script}"):
            failures.check(member.mode & 0o777 == 0o755, f"{script} has mode {oct(member.mode)}")
    failures.check("md5sums" in control, "no md5sums")

    with temporary_directory() as unpacked:
        run(["dpkg-deb", "--extract", deb, unpacked])
        check_documents(failures, unpacked, arguments.version)
        check_hardening(failures, unpacked)
        check_service_files(failures, os.path.join(unpacked, "usr"))
    check_maintainer_scripts(failures, deb)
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


# The tools the maintainer scripts call, each a stand-in that writes down how it was called.
SCRIPT_TOOLS = ("deb-systemd-helper", "deb-systemd-invoke", "systemctl", "systemd-sysusers",
                "udevadm")


def run_maintainer_script(work, script, arguments, systemd_running, known_and_enabled=False):
    """Runs one of the package's scripts as dpkg would, with stand-ins for the tools it calls
    and with the machine's paths (/run/systemd/system, /var/lib/zorvanta) moved into `work`;
    returns its status and the calls it made. deb-systemd-helper's stand-in answers
    "debian-installed" and "was-enabled" with `known_and_enabled` (false: a fresh install)."""
    log = os.path.join(work, "calls.log")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    answer = 0 if known_and_enabled else 1
    for tool in SCRIPT_TOOLS:
        path = os.path.join(bin_dir, tool)
        with open(path, "w", encoding="utf-8") as stand_in:
            stand_in.write(f'#!/bin/sh\necho "{tool} $*" >> {log}\n')
            if tool == "deb-systemd-helper":
                stand_in.write(f'case "$1 $2" in debian-installed*|"--quiet was-enabled") '
                               f'exit {answer} ;; esac\n')
        os.chmod(path, 0o755)
    systemd_dir = os.path.join(work, "run-systemd-system")
    if systemd_running:
        os.makedirs(systemd_dir, exist_ok=True)
    elif os.path.isdir(systemd_dir):
        os.rmdir(systemd_dir)
    with open(os.path.join(work, "control", script), encoding="utf-8") as original:
        text = original.read()
    text = (text.replace("/run/systemd/system", systemd_dir)
            .replace("/var/lib/zorvanta", os.path.join(work, "state")))
    copy = os.path.join(work, script + ".test")
    with open(copy, "w", encoding="utf-8") as script_file:
        script_file.write(text)
    if os.path.exists(log):
        os.unlink(log)
    environment = dict(os.environ, PATH=bin_dir + ":/usr/sbin:/usr/bin:/sbin:/bin")
    environment.pop("DPKG_ROOT", None)
    result = subprocess.run(["sh", "-e", copy, *arguments], env=environment, capture_output=True,
                            text=True, check=False)
    calls = []
    if os.path.exists(log):
        with open(log, encoding="utf-8") as calls_file:
            calls = calls_file.read().splitlines()
    return result.returncode, [call for call in calls if not call.startswith("udevadm ")]


def check_maintainer_scripts(failures, deb):
    """What dh_installsystemd would have the scripts do for a unit installed disabled and
    restarted after an upgrade: a fresh install starts nothing, an upgrade restarts a running
    service (try-restart), removal stops and masks it, purge disables it for good."""
    with temporary_directory() as work:
        run(["dpkg-deb", "--control", deb, os.path.join(work, "control")])
        state = os.path.join(work, "state")
        # (name, script, arguments, systemd running, unit known and enabled before, calls)
        enabled_before = ["deb-systemd-helper debian-installed zorvanta.service",
                          "deb-systemd-helper unmask zorvanta.service",
                          "deb-systemd-helper --quiet was-enabled zorvanta.service",
                          "deb-systemd-helper enable zorvanta.service",
                          "deb-systemd-helper update-state zorvanta.service"]
        cases = [
            ("fresh install starts nothing", "postinst", ["configure"], True, False,
             ["systemd-sysusers zorvanta.conf",
              "deb-systemd-helper debian-installed zorvanta.service",
              "deb-systemd-helper update-state zorvanta.service",
              "systemctl --system daemon-reload"]),
            ("upgrade restarts a running service", "postinst", ["configure", "0.0.9"], True, True,
             ["systemd-sysusers zorvanta.conf", *enabled_before,
              "systemctl --system daemon-reload",
              "deb-systemd-invoke try-restart zorvanta.service"]),
            ("upgrade of a service never enabled", "postinst", ["configure", "0.0.9"], True, False,
             ["systemd-sysusers zorvanta.conf",
              "deb-systemd-helper debian-installed zorvanta.service",
              "deb-systemd-helper update-state zorvanta.service",
              "systemctl --system daemon-reload",
              "deb-systemd-invoke try-restart zorvanta.service"]),
            ("upgrade without systemd", "postinst", ["configure", "0.0.9"], False, True,
             ["systemd-sysusers zorvanta.conf", *enabled_before]),
            ("removal stops", "prerm", ["remove"], True, True,
             ["deb-systemd-invoke stop zorvanta.service"]),
            ("an upgrade does not stop", "prerm", ["upgrade", "0.2.0"], True, True, []),
            ("removal masks", "postrm", ["remove"], True, True,
             ["systemctl --system daemon-reload", "deb-systemd-helper mask zorvanta.service"]),
            ("purge disables", "postrm", ["purge"], True, True,
             ["deb-systemd-helper purge zorvanta.service",
              "deb-systemd-helper unmask zorvanta.service"]),
            ("an upgrade keeps everything", "postrm", ["upgrade", "0.2.0"], True, True, []),
        ]
        for name, script, arguments, systemd_running, known, expected in cases:
            os.makedirs(state, exist_ok=True)
            status, calls = run_maintainer_script(work, script, arguments, systemd_running, known)
            print(f"{name}: {script} {' '.join(arguments)}: {calls}", flush=True)
            failures.check(status == 0, f"{name}: {script} ended with {status}")
            failures.check(calls == expected, f"{name}: {script} called {calls}, not {expected}")
            if script == "postrm" and arguments == ["purge"]:
                failures.check(not os.path.exists(state), "purge left the state folder")


def check_lintian(failures, deb):
    """Lintian passes the package without an error or a warning."""
    result = run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                  "--display-info", deb])
    print(result.stdout + result.stderr, flush=True)
    failures.check(result.returncode == 0, "lintian: " + result.stdout)


if __name__ == "__main__":
    main()
