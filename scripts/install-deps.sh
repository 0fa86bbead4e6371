#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# As root directly, otherwise through sudo; without either it says what to run as root.
# With --arch arm64 or --arch armhf it also installs what a cross build for that architecture
# needs: Debian's cross toolchain, qemu-user for running the tests, and the board libraries below
# in that architecture's multiarch -dev packages (adding the architecture to dpkg first).
set -euo pipefail

arch=""
while (($# > 0)); do
  case $1 in
    --arch)
      arch=${2:-}
      shift 2 || true
      ;;
    --arch=*)
      arch=${1#--arch=}
      shift
      ;;
    *)
      echo "uso: $0 [--arch arm64|armhf]" >&2
      exit 2
      ;;
  esac
done
# Asked for this machine's own architecture: a native build, nothing to add.
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  arch=""
fi
case $arch in
  "" | arm64 | armhf) ;;
  *)
    echo "$0: arquitectura no soportada: $arch (arm64 o armhf)" >&2
    exit 2
    ;;
esac

# The headless program's and its tests' libraries (no Qt): installed for this machine and, with
# --arch, for that architecture too. A library the board program or its tests start linking goes
# here, and only here. Header-only packages of architecture "all" (nlohmann-json3-dev,
# googletest) serve every architecture and stay in the list below.
board_libraries=(
  libspdlog-dev libfmt-dev libssl-dev libboost-dev libmosquitto-dev
  libcpp-httplib-dev  # an HTTP client for the dashboard's tests and load benchmark
  libgtest-dev libgmock-dev
)

packages=(
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build git pkg-config
  "${board_libraries[@]}"
  nlohmann-json3-dev googletest libbenchmark-dev
  mosquitto  # the broker the MQTT tests run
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

if [[ -n $arch ]]; then
  packages+=("crossbuild-essential-$arch" qemu-user-static)
  for p in "${board_libraries[@]}"; do
    packages+=("$p:$arch")
  done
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

add_arch=""
if [[ -n $arch ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  add_arch=$arch
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    {
      echo "Faltan paquetes de Debian: ${missing[*]}"
      echo "Para instalarlos hace falta ser root, y sudo no está instalado. Como root, ejecutá:"
      if [[ -n $add_arch ]]; then
        echo "  dpkg --add-architecture $add_arch"
      fi
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      echo "(o instalá sudo y agregá tu usuario al grupo sudo), y después volvé a ejecutar $0"
    } >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "Instalando paquetes: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ -n $add_arch ]]; then
  "${sudo_cmd[@]}" dpkg --add-architecture "$add_arch"
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
