"""What the packaging tests share: running commands, the installed files, building the .deb."""

import glob
import json
import os
import re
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
    "lib/systemd/system/zorvanta.service",
    "lib/sysusers.d/zorvanta.conf",
    "share/polkit-1/rules.d/50-zorvanta.rules",
    "share/doc/zorvanta/copyright",
    "share/doc/zorvanta/changelog.gz",
    "share/doc/zorvanta/README.md",
    "share/man/man5/zorvanta.conf.5.gz",
]

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def readme_documents():
    """The documents and pictures the README links (docs/...), which the package ships beside
    it."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        return sorted(set(re.findall(r"\]\((docs/[^)#]+)", readme.read())))


# The README and what it links, under the package's documentation folder.
INSTALLED_FILES += ["share/doc/zorvanta/" + document for document in readme_documents()]


def settings_names():
    """The value names of the settings table, as the source writes them. Fails when it reads
    too few for the table: a reformatted table must not leave the checks of the names empty."""
    with open(os.path.join(SOURCE_DIR, "src/settings/SettingsTable.cpp"), encoding="utf-8") as table:
        names = re.findall(r'^    \{"([^"]+)",', table.read(), re.MULTILINE)
    if len(names) < 50:
        raise SystemExit(f"read {len(names)} settings names from SettingsTable.cpp, "
                         "expected 50 or more")
    return names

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


# The service: its unit, its system user, and the polkit rule that lets that user power off.
SERVICE_UNIT = "lib/systemd/system/zorvanta.service"
SERVICE_SYSUSERS = "lib/sysusers.d/zorvanta.conf"
SERVICE_POLKIT_RULE = "share/polkit-1/rules.d/50-zorvanta.rules"
# The highest exposure `systemd-analyze security` may find in the unit.
SERVICE_EXPOSURE_LIMIT = 2.5
# The actions of logind the rule grants the service's user, and only it; everything else it
# leaves alone.
LOGIN1_POLICY = "/usr/share/polkit-1/actions/org.freedesktop.login1.policy"
GRANTED_ACTIONS = [
    "org.freedesktop.login1.power-off",
    "org.freedesktop.login1.power-off-multiple-sessions",
    "org.freedesktop.login1.hibernate",
    "org.freedesktop.login1.hibernate-multiple-sessions",
    "org.freedesktop.login1.suspend",
    "org.freedesktop.login1.suspend-multiple-sessions",
    "org.freedesktop.login1.inhibit-delay-sleep",
]
NOT_GRANTED_ACTIONS = [
    "org.freedesktop.login1.reboot",
    "org.freedesktop.login1.power-off-ignore-inhibit",
    "org.freedesktop.login1.set-wall-message",
    "org.freedesktop.systemd1.manage-units",
]

# Runs the polkit rule file (argv[2]) as polkitd does, with a stand-in `polkit` object, for
# each [user, action] of the JSON list argv[3]; prints the JSON list of what it returned
# (null: not handled).
POLKIT_RULE_RUNNER = r"""
const fs = require("fs");
const vm = require("vm");
const rules = [];
const polkit = {
    Result: {NO: "no", YES: "yes", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
             AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep", NOT_HANDLED: null},
    addRule: function (rule) { rules.push(rule); },
    addAdminRule: function () {},
    log: function () {},
    spawn: function () { throw new Error("the rule runs a program"); },
};
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), {polkit: polkit},
                   {filename: process.argv[2]});
const answers = JSON.parse(process.argv[3]).map(function (pair) {
    const subject = {user: pair[0], local: false, active: false, isInGroup: function () {
        return false; }};
    const action = {id: pair[1], lookup: function () { return undefined; }};
    for (const rule of rules) {
        const result = rule(action, subject);
        if (result !== undefined && result !== null) {
            return result;
        }
    }
    return null;
});
console.log(JSON.stringify({rules: rules.length, answers: answers}));
"""


def check_service_files(failures, prefix):
    """The unit verifies clean and is hardened to the limit, the sysusers file makes the user,
    and the polkit rule grants that user exactly the power actions. `prefix` holds the
    installed tree (usr/ of a package)."""
    unit = os.path.join(prefix, SERVICE_UNIT)
    with open(unit, encoding="utf-8") as unit_file:
        unit_text = unit_file.read()
    with tempfile.TemporaryDirectory() as work:
        # verify checks that the program and the manual page named in the unit exist: here they
        # are this tree's, not the system's.
        copy = os.path.join(work, "zorvanta.service")
        with open(copy, "w", encoding="utf-8") as copy_file:
            copy_file.write(unit_text.replace("/usr/bin/zorvanta",
                                              os.path.join(prefix, "bin/zorvanta")))
        environment = dict(os.environ, MANPATH=os.path.join(prefix, "share/man"))
        result = run(["systemd-analyze", "verify", copy], env=environment)
        failures.check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
                       "systemd-analyze verify: " + result.stdout + result.stderr)
    result = run(["systemd-analyze", "security", "--offline=true", "--no-pager", unit])
    exposure = re.search(r"Overall exposure level for zorvanta\.service: (\d+\.\d+) (\S+)",
                         result.stdout)
    print(exposure[0] if exposure else result.stdout + result.stderr, flush=True)
    failures.check(exposure is not None and float(exposure[1]) <= SERVICE_EXPOSURE_LIMIT
                   and exposure[2] == "OK",
                   f"systemd-analyze security: {exposure[0] if exposure else result.stderr}")
    # Installed disabled: nothing in the tree enables it.
    failures.check(not glob.glob(os.path.join(prefix, "**/*.wants/*"), recursive=True),
                   "the package enables a unit")
    failures.check(re.search(r"^ExecStart=/usr/bin/zorvanta --headless ", unit_text, re.M)
                   is not None and re.search(r"^User=zorvanta$", unit_text, re.M) is not None,
                   "the unit does not run zorvanta --headless as zorvanta")

    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "etc"))
        result = run(["systemd-sysusers", "--root", root, os.path.join(prefix, SERVICE_SYSUSERS)])
        failures.check(result.returncode == 0, "systemd-sysusers: " + result.stderr)
        with open(os.path.join(root, "etc/passwd"), encoding="utf-8") as passwd:
            user = re.search(r"^zorvanta:x:(\d+):(\d+):[^:]*:/var/lib/zorvanta:(\S+)$",
                             passwd.read(), re.M)
        failures.check(user is not None and int(user[1]) < 1000 and user[3].endswith("nologin"),
                       f"sysusers made no system user zorvanta: {user}")
        with open(os.path.join(root, "etc/group"), encoding="utf-8") as group:
            failures.check(user is not None and re.search(rf"^zorvanta:x:{user[2]}:", group.read(),
                                                          re.M) is not None,
                           "sysusers made no group zorvanta")

    check_polkit_rule(failures, os.path.join(prefix, SERVICE_POLKIT_RULE))


def check_polkit_rule(failures, rule):
    """Runs the rule under node as polkitd runs it: YES for the service's user and the granted
    actions, nothing for any other action or user. The granted actions must be logind's."""
    if os.path.exists(LOGIN1_POLICY):
        with open(LOGIN1_POLICY, encoding="utf-8") as policy:
            known = set(re.findall(r'<action id="([^"]+)"', policy.read()))
        for action in GRANTED_ACTIONS:
            failures.check(action in known, f"logind has no action {action}")
    cases = ([["zorvanta", action] for action in GRANTED_ACTIONS]
             + [["zorvanta", action] for action in NOT_GRANTED_ACTIONS]
             + [[user, action] for user in ("root", "alice", "zorvanta2", "")
                for action in GRANTED_ACTIONS])
    expected = ["yes"] * len(GRANTED_ACTIONS) + [None] * (len(cases) - len(GRANTED_ACTIONS))
    with tempfile.TemporaryDirectory() as work:
        runner = os.path.join(work, "polkit-rule-runner.js")
        with open(runner, "w", encoding="utf-8") as runner_file:
            runner_file.write(POLKIT_RULE_RUNNER)
        result = run(["node", runner, rule, json.dumps(cases)])
    if not failures.check(result.returncode == 0, "the polkit rule does not run: " + result.stderr):
        return
    outcome = json.loads(result.stdout)
    failures.check(outcome["rules"] == 1, f"the file adds {outcome['rules']} rules")
    for case, answer, wanted in zip(cases, outcome["answers"], expected):
        failures.check(answer == wanted, f"polkit rule for {case}: {answer}, expected {wanted}")
