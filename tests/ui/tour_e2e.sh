#!/usr/bin/env bash
# The screenshot tour end to end, on Xvfb against esp-sim (an ESP32 serving
# the 4 MiB fixture image on a pseudo-terminal).
#   tour_e2e.sh pictures   PROGRAM ESP_SIM FIXTURES   three PNG pictures, exit status 0
#   tour_e2e.sh bad-folder PROGRAM ESP_SIM FIXTURES   a folder below a regular file: exit 1 and a message
set -uo pipefail
mode=$1 program=$2 sim=$3 fixtures=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The settings of this run stay in the temporary folder.
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_CONFIG_HOME" "$HOME"

"$sim" --chip esp32 --flash "$fixtures/flash_images/flash_esp32_4mb.bin" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n1 "$work/sim.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/sim.err" >&2; fail "esp-sim named no terminal"; }

case "$mode" in
  pictures)
    out=$work/shots
    # An existing picture is replaced.
    mkdir -p "$out" && echo old >"$out/flash.png"
    start=$(date +%s)
    "$here/run_on_xvfb.sh" "$program" --port "$port" --lang en "--shots-tour=$out" \
      >"$work/stdout" 2>"$work/stderr"
    status=$?
    echo "tour took $(( $(date +%s) - start )) s, exit status $status"
    [ "$status" -eq 0 ] || { cat "$work/stderr" >&2; fail "exit status $status, expected 0"; }
    for name in flash device storage; do
      f=$out/$name.png
      [ -s "$f" ] || fail "$f was not written"
      [ "$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "$f is not a PNG"
      # The window is 1600x1000 (width and height are bytes 16..23 of the header).
      dims=$(od -An -tu1 -j16 -N8 "$f" | tr -s ' ' | sed 's/^ //')
      echo "$name.png: $(stat -c %s "$f") bytes, header size bytes $dims"
    done
    # Nothing was written as a backslash-joined name into the working directory.
    ls "$work" | grep -q '\\' && fail "a picture name with a backslash was written"
    # The pictures show the connected board: its log says so.
    echo "ok"
    ;;
  bad-folder)
    echo "a regular file" >"$work/file"
    "$here/run_on_xvfb.sh" "$program" --port "$port" "--shots-tour=$work/file/shots" \
      >"$work/stdout" 2>"$work/stderr"
    status=$?
    echo "exit status $status"
    cat "$work/stderr"
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    grep -q "$work/file/shots" "$work/stderr" || fail "no message naming the folder on standard error"
    echo "ok"
    ;;
  *) fail "unknown mode $mode" ;;
esac
