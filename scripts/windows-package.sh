#!/usr/bin/env bash
# Makes the Windows installer and ZIP from a folder of the Windows programs
# (the one scripts/windows.sh prints: the .exe files, Qt's DLLs, plugins/,
# translations/, licenses/, qt.conf). The repository adds Parameters/ (the
# sample NetandMotorconfig.ini and GameInfo.ini), Black.bmp and the docs.
#
#   scripts/windows-package.sh FOLDER [--out DIR] [--version X.Y[.Z[.W]]]
#
# Writes into DIR (default build/windows-package):
#   kestrel-VERSION-windows-x64-setup.exe  the installer (NSIS, 64-bit)
#   kestrel-VERSION-windows-x64.zip        the same folder, as Kestrel\
# and prints their paths as its last two lines. VERSION defaults to the
# project's. Needs Debian's nsis and zip (installed when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

folder="" out="$root/build/windows-package" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out="$2"; shift ;;
    --version) [ $# -ge 2 ] || usage; version="$2"; shift ;;
    -h|--help) usage ;;
    -*) echo "windows-package.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$folder" ] || usage; folder="$1" ;;
  esac
  shift
done
[ -n "$folder" ] || usage
[ -d "$folder" ] || { echo "windows-package.sh: no folder $folder" >&2; exit 1; }
folder="$(cd "$folder" && pwd)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ -z "$version" ]; then
  version="$(sed -n 's/^project(Kestrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
fi
[[ "$version" =~ ^[0-9]+(\.[0-9]+){1,3}$ ]] ||
  { echo "windows-package.sh: version '$version' is not X.Y[.Z[.W]]" >&2; exit 1; }
version4="$version"
while [ "$(tr -dc . <<<"$version4" | wc -c)" -lt 3 ]; do version4="$version4.0"; done

for p in kestrel kestrel-headless kestrel-replay kestrel-send kestrel-controller-sim kestrel-station; do
  [ -f "$folder/$p.exe" ] || { echo "windows-package.sh: $folder has no $p.exe" >&2; exit 1; }
done

if ! command -v makensis >/dev/null || ! command -v zip >/dev/null; then
  source "$root/scripts/packages.sh"
  KESTREL_PACKAGES=(nsis zip)
  kestrel_install_packages >&2
fi

# The folder as it is installed and zipped.
stage="$out/stage/Kestrel"
rm -rf "$out/stage"
mkdir -p "$stage"
cp -a "$folder/." "$stage/"
rm -rf "$stage/Parameters"
mkdir -p "$stage/Parameters" "$stage/docs"
cp "$root/Parameters/NetandMotorconfig.ini" "$root/Parameters/GameInfo.ini" "$stage/Parameters/"
cp "$root/res/Black.bmp" "$stage/"
cp -r "$root/docs/." "$stage/docs/"
cp "$root/README.md" "$root/CHANGELOG.md" "$stage/docs/"

# NSIS lists of the staged files, Parameters left out (kestrel.nsi installs
# it without overwriting and the uninstaller keeps it). A name with NSIS's
# variable sign '$' or a '"' would need quoting that File does not take:
# refused (Qt's deployment has none).
files="$out/stage/files.nsh" unfiles="$out/stage/unfiles.nsh"
: >"$files"
: >"$unfiles"
bad="$(cd "$stage" && find . \( -name '*"*' -o -name '*$*' \) -print -quit)"
[ -z "$bad" ] || { echo "windows-package.sh: a '\"' or '\$' in a file name: $bad" >&2; exit 1; }
(cd "$stage" && find . -path ./Parameters -prune -o -type d -print | sort) | while read -r d; do
  rel="${d#.}"; rel="${rel#/}"
  win="\$INSTDIR${rel:+\\${rel//\//\\}}"
  listed="$(cd "$stage/$d" && find . -maxdepth 1 -type f -printf '%f\n' | sort)"
  [ -n "$listed" ] || continue
  printf 'SetOutPath "%s"\n' "$win" >>"$files"
  while read -r f; do
    printf 'File "%s"\n' "$stage/${rel:+$rel/}$f" >>"$files"
    printf 'Delete "%s"\n' "$win\\$f" >>"$unfiles"
  done <<<"$listed"
done
printf 'SetOutPath "$INSTDIR"\n' >>"$files"
# Folders deepest first, each removed only when empty.
(cd "$stage" && find . -mindepth 1 -path ./Parameters -prune -o -type d -print) |
  awk -F/ '{ print NF "\t" $0 }' | sort -rn | cut -f2- | while read -r d; do
  rel="${d#./}"
  printf 'RMDir "%s"\n' "\$INSTDIR\\${rel//\//\\}" >>"$unfiles"
done

setup="$out/kestrel-$version-windows-x64-setup.exe"
zipfile="$out/kestrel-$version-windows-x64.zip"
rm -f "$setup" "$zipfile"
makensis -V2 -NOCD -DVERSION="$version" -DVERSION4="$version4" -DSOURCE="$stage" \
  -DFILES="$files" -DUNFILES="$unfiles" -DICON="$root/res/kestrel.ico" \
  -DOUTFILE="$setup" "$root/packaging/windows/kestrel.nsi" >"$out/makensis.log" 2>&1 ||
  { cat "$out/makensis.log" >&2; echo "windows-package.sh: makensis failed" >&2; exit 1; }
# The same folder for those who don't install: unzip anywhere, run kestrel.exe.
(cd "$out/stage" && zip -q -r -X -9 "$zipfile" Kestrel)
echo "installer: $(du -h "$setup" | cut -f1), ZIP: $(du -h "$zipfile" | cut -f1)" >&2
echo "$setup"
echo "$zipfile"
