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
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
