#!/usr/bin/env bash
# Packs a built tree into its Debian packages, checks each package (architecture, declared
# dependencies and that they resolve on this system, files, maintainer scripts), unpacks them into
# a throwaway root with dpkg -x and runs what they installed; with the desktop program, also where
# the installed desktop program keeps its configuration and log when started with no argument.
# Usage: package_test.sh BUILD_DIR [--arch ARCH --emulator PROGRAM] [--desktop]
#   --arch, --emulator   a cross build: the packages' Debian architecture, and the qemu-user
#                        program that runs its programs here
#   --desktop            the build has the desktop program: both packages are expected
set -uo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR [--arch ARCH --emulator PROGRAM] [--desktop]}" &&
  pwd)
shift
arch=$(dpkg --print-architecture)
emulator=()
desktop=false
while (($# > 0)); do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --emulator) emulator=("$2"); shift 2 ;;
    --desktop) desktop=true; shift ;;
    *) echo "package_test.sh: opción desconocida $1"; exit 2 ;;
  esac
done

work=$(mktemp -d)
chmod 755 "$work"  # the unprivileged runs below must reach the unpacked programs
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

failures=0
fail() {
  echo "FALLO: $*"
  failures=$((failures + 1))
}

# --- the packages ----------------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FALLO: cpack no pudo armar los paquetes"
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bridge_deb=$work/out/tarnvale-bridge_${version}_${arch}.deb
desktop_deb=$work/out/tarnvale_${version}_${arch}.deb
expected=("$bridge_deb")
$desktop && expected+=("$desktop_deb")
made=("$work"/out/*.deb)
if [[ $(printf '%s\n' "${made[@]}" | sort) != $(printf '%s\n' "${expected[@]}" | sort) ]]; then
  echo "FALLO: se esperaba ${expected[*]##*/}; cpack armó: ${made[*]##*/}"
  exit 1
fi

# The programs' machine, as readelf names it, for each Debian architecture.
case $arch in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  armhf) machine="ARM" ;;
  *) echo "FALLO: arquitectura desconocida $arch"; exit 1 ;;
esac

# Whether a Depends field names a package whose name begins with the given text.
depends_on() {
  local entry
  while IFS= read -r entry; do
    [[ ${entry# } == "$2"* ]] && return 0
  done < <(tr ',|' '\n\n' <<<"$1")
  return 1
}

# Checks one package's fields and programs. Usage: check_deb DEB PROGRAM...
check_deb() {
  local deb=$1 name
  shift
  name=$(dpkg-deb -f "$deb" Package)
  echo "paquete: $(basename "$deb"), $(stat -c %s "$deb") bytes," \
    "instalado $(dpkg-deb -f "$deb" Installed-Size) KiB"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] ||
    fail "$name: arquitectura $(dpkg-deb -f "$deb" Architecture), se esperaba $arch"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$name: versión distinta de $version"
  local unpacked=$work/unpacked-$name program header
  dpkg -x "$deb" "$unpacked" || { fail "$name: dpkg -x"; return; }
  for program in "$@"; do
    if [[ ! -f $unpacked/$program || ! -x $unpacked/$program ]]; then
      fail "$name: falta el programa /$program"
      continue
    fi
    header=$(readelf -h "$unpacked/$program")
    grep -q "Machine: *$machine\$" <<<"$header" ||
      fail "$name: /$program no es un programa de $arch: $(grep Machine: <<<"$header")"
    if [[ $arch == armhf ]]; then
      grep -q "hard-float ABI" <<<"$header" || fail "$name: /$program no usa hard-float"
    fi
    # Stripped: no symbol table left for the debugger.
    readelf -S "$unpacked/$program" | grep -q ' \.symtab ' && fail "$name: /$program sin strip"
  done
  # Nothing is enabled or started behind the user's back: no symlink into a target's wants.
  if find "$unpacked" -path '*.wants/*' | grep -q .; then
    fail "$name: el paquete habilita servicios: $(find "$unpacked" -path '*.wants/*')"
  fi
  dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files-$name"
}

bridge_programs=(usr/bin/tarnvale-bridge usr/bin/tarnvale-radio-sim usr/bin/tarnvale-server-sim)
check_deb "$bridge_deb" "${bridge_programs[@]}"
bridge_root=$work/unpacked-tarnvale-bridge
for f in usr/share/doc/tarnvale-bridge/tarnvale.sample.ini \
  lib/systemd/system/tarnvale-bridge.service; do
  [[ -f $bridge_root/$f ]] || fail "tarnvale-bridge: falta /$f"
done
for f in usr/bin/tarnvale usr/share/applications usr/share/icons; do
  [[ ! -e $bridge_root/$f ]] || fail "tarnvale-bridge: trae /$f, que es del escritorio"
done
depends=$(dpkg-deb -f "$bridge_deb" Depends)
echo "tarnvale-bridge Depends: $depends"
for dep in libc6 libstdc++6 libspdlog libfmt libssl3 adduser; do
  depends_on "$depends" "$dep" || fail "tarnvale-bridge no depende de $dep"
done
# A board needs no toolkit and no display libraries.
if grep -qiE 'qt|libgl|libx11|libxcb|libegl|libfontconfig' <<<"$depends"; then
  fail "tarnvale-bridge depende de bibliotecas de escritorio: $depends"
fi
for field in Breaks Replaces; do
  [[ $(dpkg-deb -f "$bridge_deb" $field) == "tarnvale (<< $version)" ]] ||
    fail "tarnvale-bridge: $field debe nombrar los tarnvale anteriores, que traían estos archivos"
done
grep -q '^ExecStart=/usr/bin/tarnvale-bridge ' "$bridge_root/lib/systemd/system/tarnvale-bridge.service" ||
  fail "la unidad no inicia /usr/bin/tarnvale-bridge"
grep -q '^User=tarnvale$' "$bridge_root/lib/systemd/system/tarnvale-bridge.service" ||
  fail "la unidad no corre como el usuario tarnvale"

if $desktop; then
  check_deb "$desktop_deb" usr/bin/tarnvale
  desktop_root=$work/unpacked-tarnvale
  for f in usr/share/applications/tarnvale.desktop \
    usr/share/icons/hicolor/scalable/apps/tarnvale.svg; do
    [[ -f $desktop_root/$f ]] || fail "tarnvale: falta /$f"
  done
  depends=$(dpkg-deb -f "$desktop_deb" Depends)
  echo "tarnvale Depends: $depends"
  for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libspdlog \
    libssl3 qt6-translations-l10n "tarnvale-bridge (= $version)"; do
    depends_on "$depends" "$dep" || fail "tarnvale no depende de $dep"
  done
  # dpkg refuses two packages that ship the same file.
  both=$(comm -12 "$work/files-tarnvale" "$work/files-tarnvale-bridge")
  [[ -z $both ]] || fail "archivos en los dos paquetes: $both"
  dpkg-deb -e "$desktop_deb" "$work/control-tarnvale"
  [[ ! -e $work/control-tarnvale/postinst ]] || fail "tarnvale trae un postinst"

  desktop_file=$desktop_root/usr/share/applications/tarnvale.desktop
  desktop-file-validate "$desktop_file" || fail "desktop-file-validate rechaza la entrada del menú"
  grep -qx 'Exec=tarnvale' "$desktop_file" || fail "la entrada del menú no inicia tarnvale"
  grep -qx 'Icon=tarnvale' "$desktop_file" || fail "la entrada del menú no nombra el ícono tarnvale"
  grep -q '<svg ' "$desktop_root/usr/share/icons/hicolor/scalable/apps/tarnvale.svg" ||
    fail "el ícono no es un SVG"
fi

# Every dependency resolves from Debian for the packages' architecture, as on a fresh machine of
# that architecture: apt plans the installation from this system's package lists as if nothing were
# installed (an empty dpkg status) and only that architecture existed. A foreign architecture's
# lists come with install-deps.sh --arch. apt keeps no cache of this plan.
debs=("$bridge_deb")
$desktop && debs+=("$desktop_deb")
: >"$work/empty-status"
if apt-get install --simulate --no-install-recommends -o Dir::State::status="$work/empty-status" \
     -o APT::Architecture="$arch" -o APT::Architectures::="$arch" -o Dir::Cache::pkgcache= \
     -o Dir::Cache::srcpkgcache= "${debs[@]}" >"$work/apt.log" 2>&1; then
  for deb in "${debs[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    grep -q "^Inst $name " "$work/apt.log" || fail "apt-get no instalaría $name"
  done
  echo "ok: las dependencias se resuelven en un sistema $arch vacío" \
    "($(grep -c '^Inst ' "$work/apt.log") paquetes)"
else
  fail "las dependencias no se resuelven para $arch:"
  sed 's/^/    /' "$work/apt.log"
fi

# --- the maintainer scripts ------------------------------------------------------------------
dpkg-deb -e "$bridge_deb" "$work/control-tarnvale-bridge"
postinst=$work/control-tarnvale-bridge/postinst
if [[ -x $postinst ]] && sh -n "$postinst"; then
  # Real runs of the script, as dpkg makes them at installation and again at an upgrade, on a
  # copy of /etc in a mount namespace of its own: the machine's users stay as they are.
  if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
    cp -a /etc "$work/etc"
    find "$work/etc/systemd" -type l | sort >"$work/links-before"
    if unshare --mount --propagation private sh -c '
         mount --bind "$1/etc" /etc && mount -t tmpfs tmpfs /var/log &&
         "$2" configure && "$2" configure "$3"' sh "$work" "$postinst" "$version" \
         >"$work/postinst.log" 2>&1; then
      entry=$(grep '^tarnvale:' "$work/etc/passwd")
      IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
      if [[ -z $entry ]]; then
        fail "postinst no creó el usuario tarnvale"
      else
        ((uid < 1000)) || fail "tarnvale no es un usuario del sistema (uid $uid)"
        [[ $home == /var/lib/tarnvale ]] || fail "tarnvale tiene la carpeta $home"
        [[ $shell == */nologin || $shell == /bin/false ]] || fail "tarnvale puede entrar: $shell"
        grep -q "^tarnvale:[^:]*:$gid:" "$work/etc/group" || fail "tarnvale no tiene su grupo"
        grep -qE '^dialout:.*[:,]tarnvale(,|$)' "$work/etc/group" ||
          fail "tarnvale no está en el grupo dialout"
      fi
      [[ $(grep -c '^tarnvale:' "$work/etc/passwd") == 1 ]] ||
        fail "la segunda configuración duplicó el usuario"
      find "$work/etc/systemd" -type l | sort >"$work/links-after"
      cmp -s "$work/links-before" "$work/links-after" ||
        fail "postinst habilitó algo: $(comm -13 "$work/links-before" "$work/links-after")"
      echo "ok: postinst crea el usuario del sistema tarnvale (dialout) y no habilita nada"
    else
      fail "postinst configure falló:"
      sed 's/^/    /' "$work/postinst.log"
    fi
  else
    echo "postinst no se ejecuta: hace falta root y unshare (se revisa su texto)"
  fi
  grep -v '^[[:space:]]*#' "$postinst" |
    grep -qE 'systemctl +(enable|start|restart)|deb-systemd-(helper|invoke)|invoke-rc\.d' &&
    fail "postinst habilita o inicia el servicio"
else
  fail "postinst de tarnvale-bridge falta o no es un guion válido"
fi

# --- the installed programs run --------------------------------------------------------------
root=$work/root
for deb in "${debs[@]}"; do
  dpkg -x "$deb" "$root" || { echo "FALLO: dpkg -x"; exit 1; }
done
got=$("${emulator[@]}" "$root/usr/bin/tarnvale-bridge" --version 2>&1)
[[ $got == "tarnvale-bridge "* ]] || fail "el tarnvale-bridge instalado no arranca: $got"
for sim in tarnvale-radio-sim tarnvale-server-sim; do
  got=$("${emulator[@]}" "$root/usr/bin/$sim" --no-such-option 2>&1)
  [[ $got == *"uso: $sim"* ]] || fail "el $sim instalado no arranca: $got"
done
if ! $desktop; then
  if ((failures > 0)); then
    echo "$failures fallos"
    exit 1
  fi
  echo "paquetes correctos"
  exit 0
fi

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
echo "paquetes correctos"
