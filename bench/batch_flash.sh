#!/usr/bin/env bash
# Several boards flashed in one run against one board alone: the wall-clock
# seconds of `vyn-esp flash` (connect, table, write with verification, reboot)
# on blank esp-sim boards with the line rate and the flash timing emulated, each
# on its own pseudo-terminal. Every run starts fresh boards.
#
#   bench/batch_flash.sh [BUILD_DIR] [RUNS] [BOARDS] [BAUD]
#
# Defaults: build, 3 runs, 3 boards, 921600 baud. Prints each run and the
# medians; the target is BOARDS boards in at most 1.3 times one board's time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-3}
BOARDS=${3:-3}
BAUD=${4:-921600}
SIM=$BUILD/sim/esp-sim
CLI=$BUILD/src/cli/vyn-esp
for exe in "$SIM" "$CLI"; do
  [ -x "$exe" ] || { echo "missing $exe: build it first (scripts/setup)" >&2; exit 1; }
done

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# A 1 MiB application: a real Arduino build repeated, as the link benchmark writes.
APP=$WORK/app.bin
FW=../shared/fixtures/firmware/esp32_arduino_idf447_firmware.bin
while [ "$(stat -c %s "$APP" 2>/dev/null || echo 0)" -lt 1048576 ]; do cat "$FW" >>"$APP"; done
truncate -s 1048576 "$APP"

# Starts `n` fresh boards; their terminals in PORTS.
start_boards() {
  local n=$1
  PORTS=()
  for i in $(seq "$n"); do
    "$SIM" --chip esp32 --flash-size 4194304 --baud-emulation --mac "24:0a:c4:00:00:0$i" >"$WORK/sim$i.out" 2>&1 &
    PIDS+=($!)
    local pty=""
    for _ in $(seq 50); do
      pty=$(head -n1 "$WORK/sim$i.out" 2>/dev/null || true)
      [ -n "$pty" ] && break
      sleep 0.1
    done
    [ -n "$pty" ] || { echo "esp-sim did not start" >&2; exit 1; }
    PORTS+=(--port "$pty")
  done
}
stop_boards() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  PIDS=()
}

# Seconds of one vyn-esp flash over the ports in PORTS.
timed_flash() {
  local t0 t1
  t0=$(date +%s.%N)
  HOME=$WORK XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK "$CLI" flash "${PORTS[@]}" --baud "$BAUD" --no-cache \
    --quiet "$APP@0x10000" >"$WORK/out.txt" 2>"$WORK/err.txt" || { cat "$WORK/out.txt" "$WORK/err.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

ones=()
manys=()
for run in $(seq "$RUNS"); do
  start_boards 1
  one=$(timed_flash)
  stop_boards
  start_boards "$BOARDS"
  many=$(timed_flash)
  stop_boards
  printf 'run %d: one board %.2f s, %d boards %.2f s (%.2f x)\n' "$run" "$one" "$BOARDS" "$many" \
    "$(awk -v a="$many" -v b="$one" 'BEGIN { print a / b }')"
  ones+=("$one")
  manys+=("$many")
done
one=$(printf '%s\n' "${ones[@]}" | median)
many=$(printf '%s\n' "${manys[@]}" | median)
printf 'median: one board %.2f s, %d boards %.2f s: %.2f x one board (target <= 1.3)\n' "$one" "$BOARDS" "$many" \
  "$(awk -v a="$many" -v b="$one" 'BEGIN { print a / b }')"
