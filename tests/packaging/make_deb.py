"""Makes the Debian package that the package tests look at and install."""

import argparse

from packaging_support import build_deb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--package-dir", required=True)
    arguments = parser.parse_args()
    print("made " + build_deb(arguments.cpack, arguments.build, arguments.package_dir))


if __name__ == "__main__":
    main()
