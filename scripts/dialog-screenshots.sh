#!/usr/bin/env bash
# Pictures of every dialog of ksconfig and ksstatus in every language, made
# with `kssim win --robot` (the bench's robot opens each dialog, kssim
# photographs it on Wine's desktop):
#
#   scripts/dialog-screenshots.sh [--lang L] [OUTDIR]   (default build/screenshots)
#
# OUTDIR gets NAME-LANG.png for each of these dialogs:
#   ksconfig-main          the main dialog (a CD recorder: Test Speed shown)
#   ksconfig-about         its About box (system menu item 0010h)
#   ksconfig-nonstandard   the non-standard mode dialog
#   ksconfig-speed         the speed result: the recording speed
#   ksconfig-speed-slow    the speed result: the warning (a slow adapter on a plain port)
#   ksconfig-save          the first question at OK (save and quit?)
#   ksconfig-restart       the second question (restart now?)
#   ksconfig-no-node       the message when there is no device node
#   ksstatus-no-adapter    the start-up message: no device found
#   ksstatus-port-fails    the start-up message: the parallel port does not work
#   ksstatus-no-drive      the start-up message: no drive
#   ksstatus-about         its About box
# Two Windows are made for the run in a temporary folder (about a minute);
# each language then takes about half a minute.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kssim="$here/kssim"
languages=(en de nl fr it es)
out=""

usage() {
  echo "usage: scripts/dialog-screenshots.sh [--lang en|de|nl|fr|it|es] [OUTDIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --lang)
      [ $# -ge 2 ] || usage
      case " ${languages[*]} " in *" $2 "*) ;; *) usage ;; esac
      languages=("$2")
      shift 2
      ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
      [ -z "$out" ] || usage
      out="$1"
      shift
      ;;
  esac
done
out="${out:-$here/build/screenshots}"
mkdir -p "$out" || { echo "dialog-screenshots: cannot make $out" >&2; exit 2; }
out="$(cd "$out" && pwd)"

work="$(mktemp -d /tmp/dialog-screenshots-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Runs kssim win with its output kept in the work folder; on failure shows it and stops.
win() {
  if ! "$kssim" win "$@" >"$work/output.txt" 2>&1; then
    cat "$work/output.txt" >&2
    echo "dialog-screenshots: kssim win $* failed" >&2
    exit 1
  fi
}

echo "dialog-screenshots: making the Windows to photograph (kssim win --logon)"
# After the first log-on kssetup has made the device node; ksstatus moved
# into the Startup folder, and a copy goes back to system32 for the robot.
win --prefix "$work/installed" --logon
find "$work/installed/drive_c/users" -iname ksstatus.exe -exec cp {} "$work/installed/drive_c/windows/system32/" \; -quit
[ -f "$work/installed/drive_c/windows/system32/ksstatus.exe" ] ||
  { echo "dialog-screenshots: the log-on left no ksstatus.exe" >&2; exit 1; }
# A Windows where the package is installed but kssetup never ran: no device node.
win --prefix "$work/bare"
# An adapter that settles too slowly for any transfer mode.
echo '{"adapter_settle_ns": 100000}' >"$work/port-fails.json"

for l in "${languages[@]}"; do
  echo "dialog-screenshots: $l"
  # The questions at OK save the settings: they run on a copy of the Windows.
  rm -rf "$work/scratch"
  cp -a "$work/installed" "$work/scratch"
  win --prefix "$work/scratch" --lang "$l" --drive cdr --robot "window; photo $out/ksconfig-main-$l.png;
      syscommand 10; window; photo $out/ksconfig-about-$l.png; close;
      window; click 1037; window; photo $out/ksconfig-nonstandard-$l.png; click 2;
      window; click 1039; window; photo $out/ksconfig-speed-$l.png; click 1;
      window; click 1032; click 1; window; photo $out/ksconfig-save-$l.png;
      click 6; window; photo $out/ksconfig-restart-$l.png; click 7; exit" ksconfig
  win --prefix "$work/installed" --lang "$l" --drive cdr --chip spp --slow-adapter --robot "window; click 1039;
      window; photo $out/ksconfig-speed-slow-$l.png; click 1; window; click 2; exit" ksconfig
  win --prefix "$work/bare" --lang "$l" --robot "window; photo $out/ksconfig-no-node-$l.png; click 1; exit" ksconfig
  win --prefix "$work/installed" --lang "$l" --adapter-port none --robot "window;
      photo $out/ksstatus-no-adapter-$l.png; syscommand 10; window; photo $out/ksstatus-about-$l.png; close;
      window; click 1; exit" ksstatus
  win --prefix "$work/installed" --lang "$l" --machine "$work/port-fails.json" --robot "window;
      photo $out/ksstatus-port-fails-$l.png; click 1; exit" ksstatus
  win --prefix "$work/installed" --lang "$l" --drive none --robot "window;
      photo $out/ksstatus-no-drive-$l.png; click 1; exit" ksstatus
done
echo "dialog-screenshots: $(ls "$out"/*.png | wc -l) pictures in $out"
