#!/usr/bin/env bash
# The idle window's cost: vyn-esp-programmer at 1600x1000 on Xvfb with Mesa's
# llvmpipe (software OpenGL), nothing happening but its endless animations.
# Counts the CPU time of the program and of the X server together over a
# measuring window (after a settling time) from /proc/<pid>/stat, and prints
# it as a percentage of one core.
#   bench/idle_window.sh [BUILD_DIR] [SECONDS]     (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-20}
settle=${VYN_BENCH_SETTLE:-5}
program=$build/src/ui/vyn-esp-programmer
[ -x "$program" ] || { echo "no $program: build first (scripts/setup)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
xpid="" apid=""
cleanup() {
  [ -n "$apid" ] && kill "$apid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

unset QT_QUICK_BACKEND WAYLAND_DISPLAY
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$program" --lang en >"$work/app.log" 2>&1 &
apid=$!

ticks() {  # utime + stime of a process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
sleep "$settle"
kill -0 "$apid" 2>/dev/null || { cat "$work/app.log" >&2; echo "the program ended early" >&2; exit 1; }
hz=$(getconf CLK_TCK)
a0=$(ticks "$apid"); x0=$(ticks "$xpid"); t0=$(date +%s.%N)
sleep "$seconds"
a1=$(ticks "$apid"); x1=$(ticks "$xpid"); t1=$(date +%s.%N)
awk -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  wall = t1 - t0
  pa = 100 * a / hz / wall; px = 100 * x / hz / wall
  printf "idle window over %.1f s: program %.1f %%, X server %.1f %%, together %.1f %% of one core\n", wall, pa, px, pa + px
}'
