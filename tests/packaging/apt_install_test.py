"""Installs the package into this machine with apt and removes it again: the files arrive,
the programs run from their installed paths, and nothing is left afterwards.

It changes the machine, so it runs only as root in CI (CI set) and reports itself skipped
everywhere else."""

import argparse
import contextlib
import glob
import os
import shutil
import socket
import sys

from packaging_support import SKIPPED, Failures, built_deb, run, temporary_directory, without_display


def installed():
    status = run(["dpkg-query", "--show", "--showformat=${Status}", "zorvanta"]).stdout
    return status.split()[-1:] not in ([], ["not-installed"])


def apt_get(*arguments, path=None):
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    options = []
    if path:
        # apt gives dpkg, and so the package scripts, a PATH of its own.
        options = ["-o", f"DPkg::Path={path}:/usr/sbin:/usr/bin:/sbin:/bin"]
    return run(["apt-get", "--yes", "--no-install-recommends", *options, *arguments],
               env=environment, timeout=240)


@contextlib.contextmanager
def running_udev_stand_in(work):
    """Without a udev daemon here, the package scripts see one: its control socket exists and
    a udevadm first on the PATH writes down how it is called. Yields (PATH entry, log file),
    or (None, None) where a real udev runs, which the scripts then talk to."""
    control = "/run/udev/control"
    if os.path.exists(control):
        yield None, None
        return
    created_directory = not os.path.isdir("/run/udev")
    os.makedirs("/run/udev", exist_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(control)
    bin_dir = os.path.join(work, "bin")
    log = os.path.join(work, "udevadm.log")
    os.mkdir(bin_dir)
    with open(os.path.join(bin_dir, "udevadm"), "w", encoding="utf-8") as stand_in:
        stand_in.write(f'#!/bin/sh\necho "$*" >> {log}\n')
    os.chmod(os.path.join(bin_dir, "udevadm"), 0o755)
    try:
        yield bin_dir, log
    finally:
        listener.close()
        os.unlink(control)
        if created_directory:
            os.rmdir("/run/udev")


def udevadm_calls(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as calls:
        lines = calls.read().splitlines()
    os.unlink(log)
    return lines


# What the package scripts ask of a running udev: read the rules again and apply them to the
# hidraw devices already present.
UDEV_RELOAD = ["control --reload-rules", "trigger --subsystem-match=hidraw --action=change"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package-dir", required=True)
    parser.add_argument("--version", required=True)
    arguments = parser.parse_args()

    if os.geteuid() != 0 or not os.environ.get("CI"):
        print("skipped: installs into the machine, so it runs only as root with CI set")
        sys.exit(SKIPPED)
    if installed():
        print("skipped: a zorvanta package is installed here already; it is left as it is")
        sys.exit(SKIPPED)

    failures = Failures()
    with temporary_directory() as work, running_udev_stand_in(work) as (udev_path, udev_log):
        deb = built_deb(arguments.package_dir)
        try:
            result = apt_get("install", deb, path=udev_path)
            if not failures.check(result.returncode == 0,
                                  "apt-get install: " + result.stdout + result.stderr):
                failures.exit()
            if udev_log:
                calls = udevadm_calls(udev_log)
                failures.check(calls == UDEV_RELOAD, f"udevadm after installing: {calls}")
            paths = [path for path in run(["dpkg", "--listfiles", "zorvanta"]).stdout.splitlines()
                     if path and not os.path.isdir(path)]
            print("installed:", *paths, sep="\n  ")
            for expected in ("/usr/bin/zorvanta", "/usr/bin/zorvanta-upssim",
                             "/usr/share/applications/com.tallorick.Zorvanta.desktop",
                             "/usr/lib/udev/rules.d/70-zorvanta-ups.rules",
                             "/usr/lib/systemd/system/zorvanta.service"):
                failures.check(expected in paths and os.path.isfile(expected), f"{expected} missing")
            # The service's user is made, and the service is installed disabled.
            if shutil.which("systemd-sysusers"):
                failures.check(run(["getent", "passwd", "zorvanta"]).returncode == 0,
                               "no user zorvanta after installing")
            enabled = glob.glob("/etc/systemd/system/*.wants/zorvanta.service")
            failures.check(not enabled, f"the service was enabled: {enabled}")
            # The menu entry's Exec finds the installed program on the PATH.
            failures.check(shutil.which("zorvanta") == "/usr/bin/zorvanta",
                           f"zorvanta on the PATH is {shutil.which('zorvanta')}")
            result = run(["zorvanta", "--version"], env=without_display(), timeout=30)
            failures.check(result.stdout == f"zorvanta {arguments.version}\n",
                           f"installed zorvanta --version: {result.stdout!r} {result.stderr!r}")

            result = apt_get("purge", "zorvanta", path=udev_path)
            failures.check(result.returncode == 0, "apt-get purge: " + result.stdout + result.stderr)
            if udev_log:
                calls = udevadm_calls(udev_log)
                failures.check(calls == UDEV_RELOAD, f"udevadm after removing: {calls}")
            failures.check(not installed(), "dpkg still knows the package after purging it")
            left = [path for path in paths if os.path.lexists(path)]
            failures.check(not left, f"left behind: {left}")
        finally:
            if installed():
                apt_get("purge", "zorvanta")
    failures.exit()


if __name__ == "__main__":
    main()
