#!/usr/bin/env bash
# Packs a built tree into the Debian package, unpacks it into a throwaway root with dpkg -x and
# checks the installed copy: files, declared dependencies, the menu entry, and where the installed
# desktop program keeps its configuration and log when started with no argument.
# Usage: package_test.sh BUILD_DIR   (a build with the desktop program, already built)
set -uo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)

work=$(mktemp -d)
chmod 755 "$work"  # the unprivileged runs below must reach the unpacked programs
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

failures=0
fail() {
  echo "FALLO: $*"
  failures=$((failures + 1))
}

# --- the package -----------------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FALLO: cpack no pudo armar el paquete"
  exit 1
fi
debs=("$work"/out/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "FALLO: se esperaba un solo .deb en $work/out"
  exit 1
fi
deb=${debs[0]}
echo "paquete: $(basename "$deb"), $(stat -c %s "$deb") bytes," \
  "instalado $(dpkg-deb -f "$deb" Installed-Size) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libspdlog \
  libssl3 adduser qt6-translations-l10n; do
  grep -qE "(^|, )$dep" <<<"$depends" || fail "el paquete no depende de $dep"
done

root=$work/root
dpkg -x "$deb" "$root" || { echo "FALLO: dpkg -x"; exit 1; }
for f in usr/bin/tarnvale usr/bin/tarnvale-bridge usr/bin/tarnvale-radio-sim \
  usr/bin/tarnvale-server-sim; do
  [[ -f $root/$f && -x $root/$f ]] || fail "falta el programa /$f"
done
for f in usr/share/applications/tarnvale.desktop \
  usr/share/icons/hicolor/scalable/apps/tarnvale.svg \
  usr/share/doc/tarnvale/tarnvale.sample.ini lib/systemd/system/tarnvale-bridge.service; do
  [[ -f $root/$f ]] || fail "falta /$f"
done

desktop=$root/usr/share/applications/tarnvale.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rechaza la entrada del menú"
grep -qx 'Exec=tarnvale' "$desktop" || fail "la entrada del menú no inicia tarnvale"
grep -qx 'Icon=tarnvale' "$desktop" || fail "la entrada del menú no nombra el ícono tarnvale"
grep -q '<svg ' "$root/usr/share/icons/hicolor/scalable/apps/tarnvale.svg" ||
  fail "el ícono no es un SVG"
grep -q '^ExecStart=/usr/bin/tarnvale-bridge ' "$root/lib/systemd/system/tarnvale-bridge.service" ||
  fail "la unidad no inicia /usr/bin/tarnvale-bridge"
dpkg-deb -e "$deb" "$work/control"
[[ -x $work/control/postinst ]] && sh -n "$work/control/postinst" ||
  fail "postinst falta o no es un guion válido"
"$root/usr/bin/tarnvale-bridge" --help >/dev/null 2>&1 ||
  fail "el tarnvale-bridge instalado no arranca"

# --- where the installed desktop program keeps its configuration -----------------------------
# An installed program's folder is not writable by its user. Root writes anywhere, so as root the
# program runs as nobody; otherwise the unpacked folder is made read-only for the user itself.
if [[ $(id -u) -eq 0 ]]; then
  user_cmd=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  user_owner=65534:65534
else
  user_cmd=()
  user_owner=
  chmod 555 "$root/usr/bin"
fi

# Makes a folder owned by the user the program runs as.
user_dir() {
  mkdir -p "$1"
  if [[ -n $user_owner ]]; then chown "$user_owner" "$1"; fi
}

# Starts the installed desktop program (offscreen, with the given environment and arguments),
# waits for its start line on the standard error stream, then ends it: with no configuration the
# first-run setup dialog would wait for a person. Prints the configuration path from that line.
started_with() {
  local err=$1
  shift
  (cd "$work/cwd" && exec "$@") 2>"$err" >/dev/null &
  local pid=$! path="" _
  for _ in $(seq 1 300); do
    path=$(sed -n 's/.*\[INFO\] Tarnvale iniciado con la configuración //p' "$err" | head -n 1)
    [[ -n $path ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  printf '%s' "$path"
}

user_dir "$work/cwd"
clean_env=(env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen)
cases=(
  # name | runner (user: the unprivileged user, self: as this script) | environment | argument | wanted path
  "installed, ~/.config|user|HOME=$work/home-a||$work/home-a/.config/tarnvale/tarnvale.ini"
  "installed, XDG_CONFIG_HOME|user|HOME=$work/home-b XDG_CONFIG_HOME=$work/xdg-b||$work/xdg-b/tarnvale/tarnvale.ini"
  "installed, .ini argument|user|HOME=$work/home-c|$work/home-c/mine.ini|$work/home-c/mine.ini"
  "portable copy, writable folder|self|HOME=$work/home-d||$root/usr/bin/tarnvale.ini"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name runner envs arg want <<<"$entry"
  read -r -a env_list <<<"$envs"
  for assignment in "${env_list[@]}"; do
    [[ $assignment == HOME=* ]] && user_dir "${assignment#HOME=}"
    [[ $assignment == XDG_CONFIG_HOME=* ]] && user_dir "${assignment#XDG_CONFIG_HOME=}"
  done
  cmd=("${clean_env[@]}" "${env_list[@]}" "$root/usr/bin/tarnvale")
  [[ -n $arg ]] && cmd+=("$arg")
  if [[ $runner == user ]]; then
    cmd=("${user_cmd[@]}" "${cmd[@]}")
  elif [[ ${#user_cmd[@]} -eq 0 ]]; then
    chmod 755 "$root/usr/bin"
  fi
  got=$(started_with "$work/err" "${cmd[@]}")
  if [[ $got != "$want" ]]; then
    fail "$name: configuración '$got', se esperaba '$want'"
    sed 's/^/    /' "$work/err"
    continue
  fi
  folder=$(dirname "$want")
  log="$folder/tarnvale.log"
  grep -q "Tarnvale iniciado con la configuración $want" "$log" 2>/dev/null ||
    fail "$name: el log no está junto a la configuración ($log)"
  [[ ! -e $want ]] || fail "$name: el arranque creó el archivo de configuración"
  [[ ! -e $work/cwd/tarnvale.log ]] || fail "$name: log en la carpeta de trabajo"
  if [[ $runner == user ]]; then
    [[ ! -e $root/usr/bin/tarnvale.ini && ! -e $root/usr/bin/tarnvale.log ]] ||
      fail "$name: escribió junto al programa instalado"
  fi
  if [[ -z $arg && $runner == user ]]; then
    [[ $(stat -c %a "$folder") == 700 ]] ||
      fail "$name: la carpeta $folder tiene modo $(stat -c %a "$folder"), se esperaba 700"
  fi
  echo "ok: $name -> $got"
done

if ((failures > 0)); then
  echo "$failures fallos"
  exit 1
fi
echo "paquete correcto"
