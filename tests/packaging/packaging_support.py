"""What the packaging tests share: running commands, the installed files, building the .deb."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

# Every path the program installs, relative to the prefix.
INSTALLED_FILES = [
    "bin/zorvanta",
    "bin/zorvanta-upssim",
    "share/applications/com.tallorick.Zorvanta.desktop",
    "share/icons/hicolor/scalable/apps/zorvanta.svg",
    "share/metainfo/com.tallorick.Zorvanta.metainfo.xml",
    "share/man/man1/zorvanta.1.gz",
    "share/man/man1/zorvanta-upssim.1.gz",
    "lib/udev/rules.d/70-zorvanta-ups.rules",
    "share/doc/zorvanta/copyright",
    "share/doc/zorvanta/changelog.gz",
    "share/doc/zorvanta/README.md",
]

SKIPPED = 77


class Failures:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print("FAILED: " + message, flush=True)
        return condition

    def exit(self):
        if self.messages:
            print(f"{len(self.messages)} check(s) failed", flush=True)
            sys.exit(1)
        print("all checks passed", flush=True)
        sys.exit(0)


def run(command, **kwargs):
    """Runs a command and returns it finished, its output as text; prints what it ran."""
    print("$ " + " ".join(command), flush=True)
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def without_display():
    """An environment in which opening a display fails: a program that tries cannot succeed."""
    environment = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    environment["QT_QPA_PLATFORM"] = "xcb"
    return environment


def build_deb(source_dir, build_dir, package_dir):
    """Makes the Debian package with scripts/package, building in build_dir, into package_dir,
    which it empties first; returns the .deb's path."""
    shutil.rmtree(package_dir, ignore_errors=True)
    result = run(["bash", os.path.join(source_dir, "scripts/package"), "--no-setup",
                  "--build-dir", build_dir, "--package-dir", package_dir])
    if result.returncode != 0:
        print(result.stdout + result.stderr)
        raise SystemExit("scripts/package failed")
    return built_deb(package_dir)


def built_deb(package_dir):
    """The one .deb that build_deb left in package_dir."""
    debs = glob.glob(os.path.join(package_dir, "*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"{package_dir} holds {debs}, expected one .deb")
    return debs[0]


def temporary_directory():
    return tempfile.TemporaryDirectory(prefix="zorvanta-packaging-")
