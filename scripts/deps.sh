# Sourced by the other scripts: installs the Debian packages the build needs
# when any is missing. As root it installs them; otherwise it prints the line.
VYN_PACKAGES="cmake ninja-build g++ clang pkg-config zlib1g-dev nlohmann-json3-dev libgtest-dev libgmock-dev
 libbenchmark-dev qt6-base-dev npm python3
 libssl3 ca-certificates
 qt6-declarative-dev qt6-declarative-dev-tools qt6-5compat-dev libqt6quicktest6
 qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
 qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-window
 qml6-module-qtquick-layouts qml6-module-qtquick-dialogs qml6-module-qttest
 qml6-module-qt5compat-graphicaleffects qml6-module-qt-labs-platform qml6-module-qt-labs-folderlistmodel
 fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-jetbrains-mono fonts-dejavu-core fonts-material-design-icons-iconfont
 qt6-translations-l10n
 xvfb xauth libgl1-mesa-dri
 ser2net"

vyn_missing_packages() {
  local missing=""
  for p in $VYN_PACKAGES; do
    # Tools that may come from elsewhere than Debian (a Node.js or Python
    # installed by hand) count as present when the command is there.
    case "$p" in npm|python3) command -v "$p" >/dev/null 2>&1 && continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo "$missing"
}

vyn_install_deps() {
  local missing
  missing=$(vyn_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with:  sudo apt-get install -y$missing" >&2
    return 1
  fi
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
}

# The Windows cross build and its runs under wine (scripts/windows-build and
# scripts/windows-test install these when missing).
VYN_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64"
