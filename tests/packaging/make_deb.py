"""Makes the Debian package that the package tests look at and install, the way a packager
does: scripts/package builds an optimised tree with Debian's hardening flags and makes the .deb
from it."""

import argparse

from packaging_support import build_deb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--package-dir", required=True)
    arguments = parser.parse_args()
    print("made " + build_deb(arguments.source, arguments.build, arguments.package_dir))


if __name__ == "__main__":
    main()
