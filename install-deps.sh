#!/usr/bin/env bash
# Installs the Debian packages that building and testing zorva needs, when run
# as root; otherwise names the missing ones and fails.
set -euo pipefail

# help2man writes the manual pages; man-db and pkgconf let the tests use an
# installation as a user would; python3-pytest runs the Python package's tests;
# snakemake and seqkit run the workflow of many samples.
packages=(cmake ninja-build g++ zlib1g-dev libgtest-dev libbenchmark-dev help2man man-db pkgconf python3-matplotlib
  python3-pytest snakemake seqkit)
# libdeflate inflates and deflates the database files' gzip members.
packages+=(libdeflate-dev)
# ISA-L inflates gzip inputs as they stream in.
packages+=(libisal-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
