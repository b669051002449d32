"""Installs the build tree into a temporary prefix and checks what a desktop finds there."""

import argparse
import configparser
import gzip
import os
import re
import shutil
import subprocess
import time

from packaging_support import INSTALLED_FILES, Failures, run, temporary_directory, without_display

# The udev keys and operators a rule line of ours may use; udevadm verify knows them all, this is
# the check where the installed udev is too old to have it.
UDEV_ITEM = re.compile(
    r'^(?P<key>SUBSYSTEMS?|KERNEL|ACTION|ATTRS?\{[A-Za-z0-9_]+\}|MODE|GROUP|OWNER|TAG|ENV\{[A-Za-z0-9_]+\})'
    r'(?P<op>==|!=|\+=|-=|:=|=)"(?P<value>[^"]*)"$')


def udevadm_can_verify():
    return shutil.which("udevadm") is not None and run(["udevadm", "verify", "--help"]).returncode == 0


def check_udev_rule(failures, path):
    if udevadm_can_verify():
        result = run(["udevadm", "verify", path])
        failures.check(result.returncode == 0, "udevadm verify: " + result.stdout + result.stderr)
        return
    rules = 0
    with open(path, encoding="utf-8") as rule_file:
        for number, line in enumerate(rule_file, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            rules += 1
            items = {}
            for item in (part.strip() for part in line.split(",")):
                match = UDEV_ITEM.match(item)
                if not failures.check(match is not None, f"rule line {number}: cannot read {item!r}"):
                    continue
                items[match["key"] + match["op"]] = match["value"]
            failures.check(items.get("SUBSYSTEM==") == "hidraw", f"rule line {number}: not hidraw")
            for attribute in ("ATTRS{idVendor}==", "ATTRS{idProduct}=="):
                failures.check(re.fullmatch(r"[0-9a-f]{4}", items.get(attribute, "")) is not None,
                               f"rule line {number}: {attribute} is not four lower-case hex digits")
            failures.check(items.get("TAG+=") == "uaccess", f"rule line {number}: no uaccess tag")
    failures.check(rules > 0, "the udev rule file has no rules")


def check_desktop_entry(failures, prefix):
    path = os.path.join(prefix, "share/applications/Zorvanta.desktop")
    result = run(["desktop-file-validate", path])
    failures.check(result.returncode == 0 and not result.stdout.strip(),
                   "desktop-file-validate: " + result.stdout + result.stderr)
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    section = entry["Desktop Entry"]
    program = section["Exec"].split()[0]
    failures.check(os.access(os.path.join(prefix, "bin", program), os.X_OK),
                   f"Exec names {program}, which is not installed in bin/")
    failures.check(section["Categories"] == "System;Monitor;", "Categories")
    icon = os.path.join(prefix, "share/icons/hicolor/scalable/apps", section["Icon"] + ".svg")
    failures.check(os.path.isfile(icon), f"no icon {icon} for Icon={section['Icon']}")


def check_autostart_keeps_installed_path(failures, prefix):
    """The program knows itself by its installed path: an autostart file that starts the
    installed program keeps AutoRun ticked, and the save at exit leaves the file as it is
    (a program that took itself for another path would untick AutoRun and remove the file)."""
    program = os.path.realpath(os.path.join(prefix, "bin/zorvanta"))
    with temporary_directory() as home:
        autostart = os.path.join(home, "config/autostart/Zorvanta.desktop")
        os.makedirs(os.path.dirname(autostart))
        entry = f'[Desktop Entry]\nType=Application\nName=Zorvanta\nExec="{program}"\n'
        with open(autostart, "w", encoding="utf-8") as autostart_file:
            autostart_file.write(entry)
        environment = {
            "PATH": os.environ["PATH"], "HOME": home, "QT_QPA_PLATFORM": "offscreen",
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_RUNTIME_DIR": home,
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent",
        }
        print(f"$ {program} (autostart file names it)", flush=True)
        process = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL)
        time.sleep(3)
        process.terminate()
        try:
            status = process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
        failures.check(status == 0, f"the installed program ended with status {status}")
        kept = os.path.exists(autostart) and f'"{program}"' in open(autostart, encoding="utf-8").read()
        failures.check(kept, "the autostart file naming the installed program did not survive a save")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    arguments = parser.parse_args()
    failures = Failures()

    with temporary_directory() as prefix:
        result = run([arguments.cmake, "--install", arguments.build, "--prefix", prefix])
        if not failures.check(result.returncode == 0, "cmake --install: " + result.stderr):
            failures.exit()
        for relative in INSTALLED_FILES:
            failures.check(os.path.isfile(os.path.join(prefix, relative)), f"{relative} missing")

        # Both programs answer --version with no display at hand.
        for program in ("zorvanta", "zorvanta-upssim"):
            path = os.path.join(prefix, "bin", program)
            result = run([path, "--version"], env=without_display(), timeout=30)
            failures.check(result.returncode == 0 and result.stdout == f"{program} {arguments.version}\n",
                           f"{program} --version: status {result.returncode}, "
                           f"output {result.stdout!r}, errors {result.stderr!r}")
            # An installed program must not load anything from the build tree.
            dynamic = run(["readelf", "-d", path]).stdout
            failures.check(arguments.build not in dynamic, f"{program} keeps a path into the build tree")
        result = run([os.path.join(prefix, "bin/zorvanta"), "--help"], env=without_display(), timeout=30)
        failures.check(result.returncode == 0 and all(option in result.stdout for option in
                                                      ("/I", "/A", "--hid-sim", "--version")),
                       f"zorvanta --help: {result.stdout!r}")

        check_desktop_entry(failures, prefix)
        check_autostart_keeps_installed_path(failures, prefix)
        metainfo = os.path.join(prefix, "share/metainfo/com.tallorick.Zorvanta.metainfo.xml")
        result = run(["appstreamcli", "validate", "--no-net", metainfo])
        failures.check(result.returncode == 0, "appstreamcli validate: " + result.stdout + result.stderr)
        with open(metainfo, encoding="utf-8") as metainfo_file:
            failures.check(f'<release version="{arguments.version}"' in metainfo_file.read(),
                           "the metainfo file does not name this version")
        check_udev_rule(failures, os.path.join(prefix, "lib/udev/rules.d/70-zorvanta-ups.rules"))
        for page, options in (("zorvanta.1.gz", ("/I", "/A", r"\-\-hid\-sim", r"\-\-help", r"\-\-version")),
                              ("zorvanta-upssim.1.gz", (r"\-\-hid\-bus", r"\-\-version"))):
            path = os.path.join(prefix, "share/man/man1", page)
            if os.path.isfile(path):
                with gzip.open(path, "rt", encoding="utf-8") as man_page:
                    text = man_page.read()
                failures.check(text.startswith(".TH "), f"{page} is not a manual page")
                for option in options:
                    failures.check(option in text, f"{page} does not describe {option}")
    failures.exit()


if __name__ == "__main__":
    main()
