#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display (1600x1000, 24 bits) with Mesa's
# llvmpipe as the OpenGL driver and Qt on xcb; the software scene graph is
# never used (the glow effects need OpenGL).
set -euo pipefail
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (Debian packages xvfb and xauth)" >&2; exit 1; }
unset QT_QUICK_BACKEND QSG_RHI_BACKEND WAYLAND_DISPLAY
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
export QT_QPA_PLATFORM=xcb
# Qt wants a private runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR=/tmp/vyn-runtime-$(id -u)
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
export QSG_RHI_BACKEND=opengl
# The X authority file lives in a folder of our own, removed here whatever is
# left in it: xvfb-run's own clean-up fails now and then under load ("problem
# while cleaning up temporary directory") and turns the command's status into 5.
auth_dir=$(mktemp -d -t vyn-xvfb.XXXXXX)
touch "$auth_dir/Xauthority"
status=0
xvfb-run -a -f "$auth_dir/Xauthority" -s "-screen 0 1600x1000x24 -nolisten tcp" "$@" || status=$?
rm -rf "$auth_dir" || true
exit "$status"
