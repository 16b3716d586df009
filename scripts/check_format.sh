#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes
# of it with the committed .clang-format. `--fix` rewrites them instead.
set -uo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format "${mode[@]}" "${files[@]}"
