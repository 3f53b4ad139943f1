#!/usr/bin/env bash
# The screenshot tour end to end, on Xvfb on the demo board (--demo: the
# simulated ESP32 built into the program), with no settings file.
#   tour_e2e.sh pictures   PROGRAM   three PNG pictures of the connected demo board, exit status 0
#   tour_e2e.sh bad-folder PROGRAM   a folder below a regular file: exit 1 and a message
#   tour_e2e.sh small      PROGRAM   every language at the smallest window (1024x640): no page shows a
#                                    text cut off (the tour checks each page and exits 2 naming them)
set -uo pipefail
mode=$1 program=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The settings of this run stay in the temporary folder, where there are none.
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_CONFIG_HOME" "$HOME"

case "$mode" in
  pictures)
    out=$work/shots
    # An existing picture is replaced.
    mkdir -p "$out" && echo old >"$out/flash.png"
    start=$(date +%s)
    "$here/run_on_xvfb.sh" "$program" --demo --lang en "--shots-tour=$out" \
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
    echo "ok"
    ;;
  bad-folder)
    echo "a regular file" >"$work/file"
    "$here/run_on_xvfb.sh" "$program" --demo "--shots-tour=$work/file/shots" \
      >"$work/stdout" 2>"$work/stderr"
    status=$?
    echo "exit status $status"
    cat "$work/stderr"
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    grep -q "$work/file/shots" "$work/stderr" || fail "no message naming the folder on standard error"
    echo "ok"
    ;;
  small)
    failed=""
    for lang in ru en de fr it es pt zh ja; do
      out=$work/shots-$lang
      "$here/run_on_xvfb.sh" "$program" --demo --lang "$lang" "--shots-tour=$out" --shots-size=1024x640 \
        >"$work/stdout" 2>"$work/stderr"
      status=$?
      echo "$lang: exit status $status"
      if [ "$status" -ne 0 ]; then
        cat "$work/stderr" >&2
        failed="$failed $lang"
        continue
      fi
      # The pictures are of the smallest window.
      dims=$(od -An -tu1 -j16 -N8 "$out/flash.png" | tr -s ' ' | sed 's/^ //')
      [ "$dims" = "0 0 4 0 0 0 2 128" ] || { echo "$lang: picture size bytes $dims, expected 1024x640" >&2; failed="$failed $lang"; }
    done
    [ -z "$failed" ] || fail "languages with texts cut off or no pictures:$failed"
    echo "ok"
    ;;
  *) fail "unknown mode $mode" ;;
esac
