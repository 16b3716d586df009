# Sourced by the Windows tests. The Qt for Windows prefix: the one named in
# KESTREL_WINDOWS_QT_PREFIX, or the newest complete one in the cache that
# scripts/windows-qt.sh fills (a prefix exists only once whole); nothing
# when there is none. A test never builds Qt itself: without a prefix it is
# a skip.
kestrel_windows_qt_prefix() {
  if [ -n "${KESTREL_WINDOWS_QT_PREFIX:-}" ]; then
    echo "$KESTREL_WINDOWS_QT_PREFIX"
    return
  fi
  local p
  for p in "${KESTREL_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel}"/windows-qt-6.4.2*; do
    [ -f "$p/.kestrel-windows-qt" ] && echo "$(stat -c %Y "$p/.kestrel-windows-qt") $p"
  done | sort -n | tail -n 1 | cut -d' ' -f2-
}
