# Debian packages the build, the tests and the demo need. Sourced by the
# scripts; installs only what is missing, with one apt-get update.
KESTREL_PACKAGES=(
  cmake ninja-build g++ qt6-base-dev libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy ccache iproute2 util-linux
  xvfb xdotool x11-utils fonts-wqy-zenhei fonts-arphic-uming imagemagick python3
  qt6-translations-l10n qt6-websockets-dev
  dpkg-dev file lintian python3-numpy
  mono-mcs mono-runtime gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine64
  prometheus prometheus-node-exporter prometheus-alertmanager curl
  pkg-config libsystemd-dev libmodbus-dev python3-pymodbus
  nsis
  # Qt for Windows from Debian's sources (scripts/windows-qt.sh): the host
  # tools, the versions it is keyed by, and libmodbus' autotools.
  qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev autoconf automake libtool
  # The station's page in a real browser, driven over WebDriver.
  chromium chromium-driver
)

kestrel_install_packages() {
  local missing=()
  for p in "${KESTREL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}
