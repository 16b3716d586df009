#!/usr/bin/env bash
# The Windows installer and ZIP (scripts/windows-package.sh) under wine, in a
# fresh private prefix, with a stand-in folder of small MinGW-w64 programs
# (tests/windows/installer/standin.cpp) in place of the real ones:
#
#   installer_test.sh WORK [SOURCE]
#
# 1.0 installed silently (files, Start menu entry, no autostart, Add/Remove
# entry, Parameters writable, the firewall and folder commands, kestrel.exe
# starts from its shortcut); 1.1 over it with edited settings and autostart
# (the settings kept, a file 1.1 lacks gone, the rule on the edited port);
# 1.1 again (autostart remembered); silent uninstall (programs, entries and
# rules gone, the settings kept).
#
# Wine's netsh.exe and icacls.exe are stubs that change nothing: the prefix
# gets recorders in their place that log each command line, so what is
# checked is the commands the installer gives, not what Windows does with
# them. Wine enforces no ACL either: a write to Parameters here shows the
# folder is there, not that Users may write it on Windows.
# Exits 77 (skip) when makensis, zip, wine or MinGW-w64 is missing.
set -uo pipefail
work="${1:?usage: installer_test.sh WORK [SOURCE]}"
here="$(cd "$(dirname "$0")" && pwd)"
src="${2:-$(cd "$here/../.." && pwd)}"
run="$src/cmake/toolchains/wine-run.sh"

skip() { echo "SKIP: $1 is not installed (Debian package $2)"; exit 77; }
command -v makensis >/dev/null || skip makensis nsis
command -v zip >/dev/null || skip zip zip
command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || skip wine64 wine64
server=wineserver
command -v "$server" >/dev/null || server=/usr/lib/wine/wineserver64

mkdir -p "$work"
work="$(cd "$work" && pwd)"
prefix="$work/wine-prefix"
export WINEPREFIX="$prefix"
trap '"$server" -k 2>/dev/null' EXIT
"$server" -k 2>/dev/null
rm -rf "$prefix" "$work/standin" "$work/out"

failures=0 passes=0
check() {  # check NAME COMMAND...: one named case
  if "${@:2}"; then passes=$((passes + 1)); else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
wine_do() {  # a program under wine; then wait for every process of the prefix
  bash "$run" "$prefix" "$@" >>"$work/wine.log" 2>&1
  local rc=$?
  "$server" -w
  return $rc
}

# The stand-in folder: the five programs linked to a DLL beside them, a
# plugin folder, translations, licenses, qt.conf.
cxx=(x86_64-w64-mingw32-g++-posix -O1 -s -municode -static)
standin="$here/installer/standin.cpp"
make_folder() {  # make_folder DIR [EXTRA-FILE]
  local d="$1"
  mkdir -p "$d/plugins/platforms" "$d/translations" "$d/licenses"
  "${cxx[@]}" -shared -DSTANDIN_DLL "$standin" -o "$d/kestrel-standin.dll" \
    -Wl,--out-implib,"$work/standin/libkestrel-standin.a" || return 1
  "${cxx[@]}" "$standin" -o "$d/kestrel.exe" -L"$work/standin" -lkestrel-standin || return 1
  for p in kestrel-headless kestrel-replay kestrel-send kestrel-controller-sim kestrel-station; do
    cp "$d/kestrel.exe" "$d/$p.exe"
  done
  cp "$d/kestrel-standin.dll" "$d/plugins/platforms/qstandin.dll"
  echo stand-in >"$d/translations/kestrel_de.qm"
  echo stand-in >"$d/licenses/stand-in.txt"
  printf '[Paths]\nPrefix=.\n' >"$d/qt.conf"
  [ -z "${2:-}" ] || echo only-in-this-version >"$d/$2"
}
mkdir -p "$work/standin"
make_folder "$work/standin/1.0" dropped-in-1.1.txt || { echo "FAIL: the stand-in does not build"; exit 1; }
make_folder "$work/standin/1.1" || exit 1
"${cxx[@]}" -DSTANDIN_RECORDER "$standin" -o "$work/standin/recorder.exe" || exit 1

# Packaging: the script's errors, then both versions.
check "a folder without the programs is refused" \
  bash -c '! bash "$0/scripts/windows-package.sh" "$0/Parameters" --out "$1/bad" 2>/dev/null' "$src" "$work"
check "a version that is not X.Y[.Z] is refused" \
  bash -c '! bash "$0/scripts/windows-package.sh" "$1/standin/1.0" --out "$1/bad" --version 1.x 2>/dev/null' "$src" "$work"
for v in 1.0 1.1; do
  bash "$src/scripts/windows-package.sh" "$work/standin/$v" --out "$work/out/$v" --version "$v" \
    >"$work/package-$v.log" 2>&1 || { cat "$work/package-$v.log"; echo "FAIL: packaging $v"; exit 1; }
done
setup1="$work/out/1.0/kestrel-1.0-windows-x64-setup.exe"
setup2="$work/out/1.1/kestrel-1.1-windows-x64-setup.exe"
zip1="$work/out/1.0/kestrel-1.0-windows-x64.zip"
listing="$(python3 -m zipfile -l "$zip1" | awk 'NR > 1 { print $1 }')"
for f in Kestrel/kestrel.exe Kestrel/kestrel-headless.exe Kestrel/kestrel-standin.dll \
         Kestrel/plugins/platforms/qstandin.dll Kestrel/qt.conf Kestrel/Black.bmp \
         Kestrel/Parameters/NetandMotorconfig.ini Kestrel/Parameters/GameInfo.ini \
         Kestrel/docs/operator.md Kestrel/docs/README.md; do
  check "the ZIP holds $f" grep -qxF "$f" <<<"$listing"
done
check "the ZIP's settings are the repository's samples" \
  cmp -s <(python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("Kestrel/Parameters/NetandMotorconfig.ini"))' "$zip1") \
         "$src/Parameters/NetandMotorconfig.ini"
check "the installer is a 64-bit program" bash -c 'file "$0" | grep -q "PE32+"' "$setup1"
echo "installer $(stat -c %s "$setup1") bytes, ZIP $(stat -c %s "$zip1") bytes (stand-in folder)"

# A fresh prefix, with the recorders in place of netsh.exe and icacls.exe.
wine_do cmd /c exit || { echo "FAIL: the wine prefix cannot be made"; exit 1; }
sys32="$prefix/drive_c/windows/system32"
for p in netsh icacls; do
  cp "$work/standin/recorder.exe" "$sys32/$p.exe"
  wine_do reg add 'HKCU\Software\Wine\DllOverrides' /v "$p.exe" /d native /f
done
calls="$prefix/drive_c/kestrel-calls.txt"
inst="$prefix/drive_c/Program Files/Kestrel"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
params="$inst/Parameters"
ini="$params/NetandMotorconfig.ini"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrel'
called() { tr -d '\r' <"$calls" 2>/dev/null | grep -qF -- "$1"; }
reg_value() {  # the value's data: what follows its type on its line
  bash "$run" "$prefix" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}
rule_for() {  # rule_for PROGRAM PORT: the add command, as the installer gives it
  printf '%s' "advfirewall firewall add rule name=\"Kestrel console\" dir=in action=allow program=\"C:\\Program Files\\Kestrel\\$1\" protocol=UDP localport=$2,8410 profile=any enable=yes"
}

# 1.0, silently.
check "1.0 installs silently" wine_do "$setup1" /S
for f in kestrel.exe kestrel-headless.exe kestrel-replay.exe kestrel-send.exe \
         kestrel-controller-sim.exe kestrel-station.exe kestrel-standin.dll plugins/platforms/qstandin.dll \
         translations/kestrel_de.qm licenses/stand-in.txt qt.conf Black.bmp docs/operator.md \
         dropped-in-1.1.txt uninstall.exe Parameters/NetandMotorconfig.ini Parameters/GameInfo.ini; do
  check "installed: $f" test -f "$inst/$f"
done
check "the Start menu has Kestrel" test -f "$menu/Kestrel.lnk"
check "no autostart unless chosen" test ! -e "$menu/StartUp/Kestrel.lnk"
check "Add/Remove Programs has version 1.0" test "$(reg_value DisplayVersion)" = 1.0
check "its quiet uninstall string" test "$(reg_value QuietUninstallString)" = '"C:\Program Files\Kestrel\uninstall.exe" /S'
check "Users may modify Parameters (icacls, by SID)" \
  called '"C:\windows\system32\icacls.exe" "C:\Program Files\Kestrel\Parameters" /grant *S-1-5-32-545:(OI)(CI)M'
check "firewall rule for kestrel.exe on 1030 and 8410" called "$(rule_for kestrel.exe 1030)"
check "firewall rule for kestrel-headless.exe" called "$(rule_for kestrel-headless.exe 1030)"
check "no TCP rule while the seat's API is off" bash -c '! grep -q "protocol=TCP" "$0"' "$calls"
started="$prefix/drive_c/users/$(id -un)/AppData/Local/Kestrel/started.txt"
check "kestrel.exe starts from the Start menu entry" \
  wine_do start /wait 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Kestrel.lnk'
check "... from Program Files, with its DLL" grep -qF 'exe=C:\Program Files\Kestrel\kestrel.exe' "$started"
check "... reading its settings beside it" grep -qF 'LocalPort=1030' "$started"
check "... in its folder (Black.bmp found)" grep -qF 'Black.bmp=yes' "$started"
check "... writing into Parameters as the prefix's user" grep -qF 'Parameters=written' "$started"
check "... the file is there" test -f "$params/written-by-kestrel.txt"

# 1.1 over it, with edited settings, autostart chosen on the command line.
sed -i 's/^LocalPort=1030/LocalPort=1040/' "$ini"
echo "; edited by the operator" >>"$ini"
printf '[REMOTE]\r\nListenAddress=192.168.1.20\r\nPort=8421\r\nTokenFile=venue.token\r\n' >>"$ini"
cp "$ini" "$work/edited.ini"
: >"$calls"
check "1.1 upgrades silently, autostart chosen" wine_do "$setup2" /S /AUTOSTART=1
check "the edited settings survive the upgrade" cmp -s "$ini" "$work/edited.ini"
check "the operator's file in Parameters survives" test -f "$params/written-by-kestrel.txt"
check "a file 1.1 no longer has is gone" test ! -e "$inst/dropped-in-1.1.txt"
check "the programs are still there" test -f "$inst/kestrel.exe"
check "Add/Remove Programs has version 1.1" test "$(reg_value DisplayVersion)" = 1.1
check "autostart at login when chosen" test -f "$menu/StartUp/Kestrel.lnk"
check "the old rule is removed before the new" called 'advfirewall firewall delete rule name="Kestrel console"'
check "the rule follows the edited LocalPort" called "$(rule_for kestrel.exe 1040)"
for p in kestrel.exe kestrel-headless.exe; do
  check "the seat's API opens its TCP port for $p" called \
    "advfirewall firewall add rule name=\"Kestrel console\" dir=in action=allow program=\"C:\\Program Files\\Kestrel\\$p\" protocol=TCP localport=8421 profile=any enable=yes"
done
check "the Start menu still has Kestrel" test -f "$menu/Kestrel.lnk"
check "1.1 again, nothing chosen" wine_do "$setup2" /S
check "autostart is remembered" test -f "$menu/StartUp/Kestrel.lnk"

# Silent uninstall.
: >"$calls"
check "uninstalls silently" wine_do 'C:\Program Files\Kestrel\uninstall.exe' /S
for f in kestrel.exe kestrel-headless.exe kestrel-standin.dll plugins qt.conf Black.bmp docs uninstall.exe; do
  check "removed: $f" test ! -e "$inst/$f"
done
check "the Start menu entry is gone" test ! -e "$menu/Kestrel.lnk"
check "the autostart entry is gone" test ! -e "$menu/StartUp/Kestrel.lnk"
check "the firewall rules are removed" called 'advfirewall firewall delete rule name="Kestrel console"'
check "Add/Remove Programs has no Kestrel" test -z "$(reg_value DisplayVersion)"
check "the edited settings are kept" cmp -s "$ini" "$work/edited.ini"
check "the game list is kept" cmp -s "$params/GameInfo.ini" "$src/Parameters/GameInfo.ini"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ] || { echo "the prefix is kept for a look: $prefix"; exit 1; }
# Some 700 MB: made anew by every run.
"$server" -k 2>/dev/null
"$server" -w 2>/dev/null
rm -rf "$prefix"
