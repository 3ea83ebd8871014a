#!/usr/bin/env bash
# The Debian package from the outside: cpack makes it from the build folder
# ($1), dpkg-deb unpacks it into a staging folder, and the programs run from
# there.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
launched=""
cleanup() {
  if [ -n "$launched" ]; then
    kill -KILL "$launched" 2>/dev/null || true
    wait "$launched" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "no single .deb: ${debs[*]}"
fi
deb="${debs[0]}"

info="$(dpkg-deb --info "$deb")"
for field in "Package: ovk-report" "Depends: .*libqt6widgets6" \
  "Depends: .*libstdc++6"; do
  grep -q "^ $field" <<<"$info" || fail "control lacks '$field': $info"
done

stage="$work/stage"
dpkg-deb -x "$deb" "$stage"
bin="$stage/usr/bin"
for program in ovk-report ovk-report-launcher ovk-console ovk-db ovk-send \
  ovk-status-repair ovk-doctor; do
  [ -x "$bin/$program" ] || fail "$program not installed"
done
desktop="$stage/usr/share/applications/ovk-report.desktop"
for line in "Exec=ovk-report-launcher" "Icon=ovk-report" "Type=Application"; do
  grep -qx "$line" "$desktop" || fail "$desktop lacks $line"
done
for size in 16 32 48 256; do
  icon="$stage/usr/share/icons/hicolor/${size}x$size/apps/ovk-report.png"
  [ "$(head -c 4 "$icon" | tail -c 3)" = PNG ] || fail "no icon $icon"
done

# Every program says its version, the package's.
version="$(sed -n 's/^ Version: //p' <<<"$info")"
for program in ovk-report ovk-console ovk-db ovk-send ovk-status-repair \
  ovk-doctor; do
  said="$("$bin/$program" --version)" || fail "$program --version"
  [ "$said" = "$program $version" ] || fail "$program --version said '$said'"
done

# The desktop entry and the software centres' description pass their
# validators; each command-line program has a manual page without warnings.
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
metainfo="$stage/usr/share/metainfo/ovk-report.metainfo.xml"
appstream-util validate-relax --nonet "$metainfo" || fail "$metainfo"
grep -q "<release version=\"$version\"" "$metainfo" ||
  fail "$metainfo names no release $version"
for program in ovk-console ovk-db ovk-doctor ovk-send; do
  page="$stage/usr/share/man/man1/$program.1"
  warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)" || fail "groff $page"
  [ -z "$warnings" ] || fail "$page: $warnings"
  grep -q "^\.TH ${program^^} 1 .*\"ovk-report $version\"" "$page" ||
    fail "$page lacks its title line for version $version"
done

# The console service's user unit, checked by systemd as it would load it
# (its program and its manual pages taken from the package).
unit="$stage/usr/lib/systemd/user/ovk-console.service"
grep -qx "ExecStart=/usr/bin/ovk-console" "$unit" || fail "$unit: ExecStart"
mkdir -p "$work/unit" "$work/runtime"
sed "s,^ExecStart=/usr/bin/,ExecStart=$bin/," "$unit" \
  >"$work/unit/ovk-console.service"
verified="$(MANPATH="$stage/usr/share/man" XDG_RUNTIME_DIR="$work/runtime" \
  systemd-analyze verify --user "$work/unit/ovk-console.service" 2>&1)" ||
  fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"

# The installed programs run, on a drive of the test's own.
export OVK_DRIVES="C=$work/c"
mkdir -p "$work/c"
"$bin/ovk-db" --help | grep -q "^usage: ovk-db" || fail "ovk-db --help"
"$bin/ovk-db" set 'C:\Cluster.dat' 'Report0001 title' 'Installed'
[ "$("$bin/ovk-db" get "$work/c/Cluster.dat" 'report0001 title')" = Installed ] ||
  fail "ovk-db set and get"
# A call that names a code page is handed to ovk-db's twin, which the package
# carries where ovk-db looks for it.
[ "$(OVK_CODE_PAGE=windows-1252 "$bin/ovk-db" get 'C:\Cluster.dat' \
  'REPORT0001 TITLE')" = Installed ] || fail "ovk-db with OVK_CODE_PAGE"
# The doctor finds this drive far from a cluster, and says what is missing.
doctor_status=0
"$bin/ovk-doctor" --quiet >"$work/doctor.out" || doctor_status=$?
[ "$doctor_status" = 1 ] &&
  grep -q "^FAIL  FileLoc OVKC PO Input .*missing" "$work/doctor.out" ||
  fail "ovk-doctor on an empty drive: $doctor_status $(cat "$work/doctor.out")"

# The launcher gives the window a program folder of the user's own: the
# window records its default settings databank there at start-up.
export XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen
unset OVK_PROGRAM_FOLDER
"$bin/ovk-report-launcher" >"$work/window.log" 2>&1 &
launched=$!
expected="$work/data/ovk-report/program/Report.cfg"
for _ in $(seq 600); do
  settings="$("$bin/ovk-db" get 'C:\FileLoc' 'Report settings' || true)"
  [ -z "$settings" ] || break
  kill -0 "$launched" 2>/dev/null || break
  sleep 0.1
done
[ -n "$settings" ] || { cat "$work/window.log"; fail "the window never started"; }
case "$settings" in
  *'\data\ovk-report\program\Report.cfg') ;;
  *) fail "settings databank $settings, not in $expected" ;;
esac
echo "The package installs and runs: $(basename "$deb")"
