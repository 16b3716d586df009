#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/packages.sh
kestrel_install_packages
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j 2
exec build/release/bin/kestrel "$@"
