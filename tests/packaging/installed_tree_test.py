"""Installs the build tree into a temporary prefix and checks what a desktop finds there."""

import argparse
import configparser
import email.utils
import gzip
import os
import re
import shutil
import subprocess
import time

from packaging_support import (INSTALLED_FILES, Failures, check_service_files, run, settings_names,
                               temporary_directory, without_display)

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
    path = os.path.join(prefix, "share/applications/com.tallorick.Zorvanta.desktop")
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


def check_autostart_entries_survive(failures, prefix):
    """The program knows its own logon entries: a copy of the installed menu entry (what the
    desktops' startup tools make, naming the program by its bare name) and the entry an older
    version wrote with the quoted installed path. Each keeps AutoRun ticked, and the save at
    exit leaves it as it is (a program that took it for another program's would untick AutoRun
    and remove the file)."""
    program = os.path.realpath(os.path.join(prefix, "bin/zorvanta"))
    with open(os.path.join(prefix, "share/applications/com.tallorick.Zorvanta.desktop"),
              encoding="utf-8") as menu_entry:
        menu_copy = menu_entry.read()
    older = f'[Desktop Entry]\nType=Application\nName=Zorvanta\nExec="{program}"\n'
    for name, entry in (("com.tallorick.Zorvanta.desktop", menu_copy), ("Zorvanta.desktop", older)):
        with temporary_directory() as home:
            autostart = os.path.join(home, "config/autostart", name)
            os.makedirs(os.path.dirname(autostart))
            with open(autostart, "w", encoding="utf-8") as autostart_file:
                autostart_file.write(entry)
            environment = {
                "PATH": os.path.join(prefix, "bin") + ":" + os.environ["PATH"], "HOME": home,
                "QT_QPA_PLATFORM": "offscreen", "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_RUNTIME_DIR": home,
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
                "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent",
            }
            print(f"$ {program} (autostart/{name} names it)", flush=True)
            process = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL)
            time.sleep(3)
            process.terminate()
            try:
                status = process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                status = process.wait()
            failures.check(status == 0, f"the installed program ended with status {status}")
            kept = os.path.exists(autostart) and open(autostart, encoding="utf-8").read() == entry
            failures.check(kept, f"autostart/{name} starting the installed program did not "
                                 "survive a save")
            failures.check(os.path.exists(os.path.join(home, "config/Tallorick/Zorvanta.conf")),
                           "the program saved no settings at exit")


def check_changelog(failures, prefix, version):
    """The changelog's newest entry is this version; returns the day of its release."""
    with gzip.open(os.path.join(prefix, "share/doc/zorvanta/changelog.gz"), "rt",
                   encoding="utf-8") as changelog:
        lines = changelog.read().splitlines()
    failures.check(lines[0].startswith(f"zorvanta ({version}) "), f"changelog begins {lines[0]!r}")
    sign_off = next(line for line in lines if line.startswith(" -- "))
    return email.utils.parsedate_to_datetime(sign_off.split("  ")[-1]).date().isoformat()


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
        check_service_files(failures, prefix)
        check_autostart_entries_survive(failures, prefix)
        metainfo = os.path.join(prefix, "share/metainfo/com.tallorick.Zorvanta.metainfo.xml")
        result = run(["appstreamcli", "validate", "--no-net", metainfo])
        failures.check(result.returncode == 0, "appstreamcli validate: " + result.stdout + result.stderr)
        release_date = check_changelog(failures, prefix, arguments.version)
        with open(metainfo, encoding="utf-8") as metainfo_file:
            metainfo_text = metainfo_file.read()
        failures.check(f'<release version="{arguments.version}" date="{release_date}"/>'
                       in metainfo_text, "the metainfo file does not name this release")
        for element in ("<project_license>MIT</project_license>",
                        '<launchable type="desktop-id">com.tallorick.Zorvanta.desktop</launchable>',
                        "<id>com.tallorick.Zorvanta</id>"):
            failures.check(element in metainfo_text, f"the metainfo file lacks {element}")
        check_udev_rule(failures, os.path.join(prefix, "lib/udev/rules.d/70-zorvanta-ups.rules"))
        # The main page names what an administrator looks for; the settings page every value of
        # the settings table, made from it.
        for page, options in (("man1/zorvanta.1.gz", ("/I", "/A", r"\-\-hid\-sim", r"\-h", r"\-\-help",
                                                      r"\-\-version", "Tallorick/Zorvanta/key",
                                                      "autostart/com.tallorick.Zorvanta.desktop",
                                                      "REMOTE UPS", "HISTORY", "STATUS PAGE",
                                                      "SERVICE", "zorvanta.conf (5)",
                                                      "history.sqlite3", "/metrics")),
                              ("man1/zorvanta-upssim.1.gz", (r"\-\-hid\-bus", r"\-\-version")),
                              ("man5/zorvanta.conf.5.gz",
                               tuple(f".B {name}" for name in settings_names()))):
            path = os.path.join(prefix, "share/man", page)
            if os.path.isfile(path):
                with gzip.open(path, "rt", encoding="utf-8") as man_page:
                    text = man_page.read()
                failures.check(text.startswith(".TH "), f"{page} is not a manual page")
                failures.check(f'"{release_date}"' in text.splitlines()[0],
                               f"{page} is not dated with the release: {text.splitlines()[0]}")
                for option in options:
                    failures.check(option in text, f"{page} does not describe {option}")
                # Rendered without a warning of the formatter.
                rendered = run(["groff", "-man", "-ww", "-z", "-K", "utf8"], input=text)
                failures.check(rendered.returncode == 0 and not rendered.stderr.strip(),
                               f"{page}: groff: {rendered.stderr}")
            else:
                failures.check(False, f"{page} missing")
    failures.exit()


if __name__ == "__main__":
    main()
