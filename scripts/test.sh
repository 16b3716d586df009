#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the full suite with
# CTest, the Debian package's check, then the unit tests again under
# AddressSanitizer and UBSan.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/packages.sh
kestrel_install_packages

jobs="${KESTREL_JOBS:-2}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j 1

# The Debian package: built apart (Release, product only), checked unpacked in
# a temporary folder, never installed.
bash tests/package/check_package.sh

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTREL_WERROR=ON \
  -DKESTREL_SANITIZE=ON -DKESTREL_CONSOLE=OFF -DKESTREL_BENCH=OFF
cmake --build build/asan -j "$jobs" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j 2 -L unit

# Bounded fuzzing of the message parser and the settings reader.
bash scripts/fuzz.sh "${KESTREL_FUZZ_SECONDS:-60}"
