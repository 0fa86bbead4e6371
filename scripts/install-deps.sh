#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# As root directly, otherwise through sudo; without either it says what to run as root.
set -euo pipefail

packages=(
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build git pkg-config
  libspdlog-dev libfmt-dev libssl-dev
  libboost-dev nlohmann-json3-dev libsystemd-dev
  libcpp-httplib-dev  # an HTTP client for the dashboard's tests and load benchmark
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-serialport-dev libgl-dev
  qt6-qpa-plugins qt6-translations-l10n openssl
  dpkg-dev desktop-file-utils
  file  # CPack's scan of the package's library dependencies runs it
  xvfb xauth
)
if [[ "${TARNVALE_EXTRA_PACKAGES:-}" != "" ]]; then
  read -r -a extra <<<"$TARNVALE_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    {
      echo "Faltan paquetes de Debian: ${missing[*]}"
      echo "Para instalarlos hace falta ser root, y sudo no está instalado. Como root, ejecutá:"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      echo "(o instalá sudo y agregá tu usuario al grupo sudo), y después volvé a ejecutar $0"
    } >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "Instalando paquetes: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
