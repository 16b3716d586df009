#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the full suite with
# CTest (Qt for Windows built first when its cache lacks it, so that the
# Windows suite runs under wine too), clang-tidy, the Debian package's check,
# then the unit, session, window and endpoint tests again under
# AddressSanitizer and UBSan, the thread hand-off under ThreadSanitizer, and
# the fuzzers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/packages.sh
kestrel_install_packages

jobs="${KESTREL_JOBS:-2}"
# The tree is formatted with the committed .clang-format.
bash scripts/check_format.sh

cmake --preset release
cmake --build --preset release -j "$jobs"
# Qt for Windows, for the Windows suite under wine (label windows): built
# once from Debian's sources into ~/.cache/kestrel, found there at once on
# later runs. Debian's mirror lacks qtwebsockets' sources; nothing needs it.
KESTREL_WINDOWS_QT_PREFIX="$(KESTREL_JOBS="$jobs" bash scripts/windows-qt.sh --without-websockets | tail -n 1)"
export KESTREL_WINDOWS_QT_PREFIX
ctest --preset release -j 1

# clang-tidy over the product's sources, every finding an error.
bash scripts/tidy.sh build/release

# The Debian package: built apart (Release, product only), checked unpacked in
# a temporary folder, never installed.
bash tests/package/check_package.sh

cmake --preset sanitizers
cmake --build --preset sanitizers -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QT_QPA_PLATFORM=offscreen \
  ctest --preset sanitizers -j 2

# The hand-off between the window's thread and the session's thread under
# ThreadSanitizer.
cmake --preset threads
cmake --build --preset threads -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" QT_NO_GLIB=1 QT_QPA_PLATFORM=offscreen \
  build/tsan/bin/session_thread_tests
# The interlock readings' mailbox, and the module's reader against
# kestrel-io-module, which the test starts (a fork of a process with threads:
# the child only runs exec).
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" \
  build/tsan/bin/metrics_text_tests --gtest_filter='InterlockMailbox*'
TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$root/tests/tsan.supp" QT_NO_GLIB=1 \
  build/tsan/bin/interlock_module_tests

# Bounded fuzzing of the message parser, the settings reader and the recording reader.
bash scripts/fuzz.sh "${KESTREL_FUZZ_SECONDS:-60}"
