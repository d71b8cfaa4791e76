#!/usr/bin/env bash
# Install the Debian packages needed to build and test spheraxis, when they are
# missing. As root this runs apt-get; otherwise it lists what to install.
set -euo pipefail

# clang and libclang-rt-dev (its sanitizer runtimes) for the Clang build of
# the tests, pkgconf for the test of the installed pkg-config files
packages=(cmake ninja-build g++ clang libclang-rt-dev libtbb-dev libgtest-dev libgmock-dev libbenchmark-dev
    binutils pkgconf)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
