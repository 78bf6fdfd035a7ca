#!/usr/bin/env bash
# Starts the built launcher against a demo release served on this machine:
#
#   tools/demo/run_demo.sh BUILD_DIR [launcher arguments...]
#
# Makes the release in BUILD_DIR/demo (tools/demo/make_demo.py), serves it with nginx on
# https://127.0.0.1 under a certificate authority made for the demo, and runs the launcher
# from BUILD_DIR/demo/launcher with that authority trusted. Without a display the headless
# runner does the same check and prints the engine's messages instead. nginx stops when the
# launcher ends or on Ctrl-C.
#
# KTN_DEMO_INSTALLED=old starts from an installed old game version, so the launcher updates
# it through patches; KTN_DEMO_INSTALLED=new from the newest one, beside which the next version
# is offered for pre-download; KTN_DEMO_FRESH=1 makes the start a first run, as a player's first
# start is: the game, the launcher's saved state and what it put on the desktop (its fonts, its
# value store, its autostart entry) of earlier runs are forgotten, and the launcher chooses its
# game folder itself ("Kestrune Game" beside it, where an installed version is put) or takes
# the one picked in the install dialog.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run_demo.sh BUILD_DIR [launcher arguments...]}" && pwd)"
shift
demo="$build/demo"

maker=(python3 "$here/make_demo.py" --out "$demo" --bin "$build/bin"
       --installed "${KTN_DEMO_INSTALLED:-none}")
[ "${KTN_DEMO_FRESH:-0}" = "1" ] && maker+=(--fresh)
"${maker[@]}"

field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$demo/demo.json" "$1"; }
prefix="$(field nginx_prefix)"
conf="$(field nginx_conf)"
ca="$(field ca)"
gate="$(field gate)"
launcher="$(field launcher)"

nginx_pid=""
client_pid=""
stop() {
  local pid
  for pid in "$client_pid" "$nginx_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  client_pid=""
  nginx_pid=""
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

nginx -p "$prefix" -c "$conf" -g "daemon off;" 2>>"$prefix/logs/stderr.log" &
nginx_pid=$!
ready=0
for _ in $(seq 100); do
  if curl -fsS --cacert "$ca" -o /dev/null "${gate}pre_download?channel=KOREA" 2>/dev/null; then
    ready=1
    break
  fi
  kill -0 "$nginx_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "run_demo: nginx did not start; see $prefix/logs/error.log and $prefix/logs/stderr.log" >&2
  exit 1
fi
echo "run_demo: release served at ${gate%gate/} (game versions $(field old_version) and $(field new_version))"
echo "run_demo: launcher folder $launcher, game folder $(field game)"

export CURL_CA_BUNDLE="$ca"
# The client runs in the background so that a signal to this script is handled at once and
# ends the client too, whatever the client does with its own signals.
if [ -n "${DISPLAY:-}" ]; then
  "$launcher/launcher.exe" "$@" &
else
  echo "run_demo: DISPLAY is not set, so no window can open; running the headless engine" \
       "runner instead (it installs or updates the game and prints the engine's messages)."
  # The runner starts from the build folder, not from the launcher folder, so on a first run
  # it would take the build folder for the game's: it is given the game folder that a first
  # start of the launcher chooses.
  if [ ! -e "$launcher/save/EnvConfig.json" ]; then
    python3 -c 'import json,sys; json.dump({"gamePath": sys.argv[2]}, open(sys.argv[1], "w"))' \
      "$launcher/save/EnvConfig.json" "$(field game)"
  fi
  "$build/bin/ktn-engine-run" --folder "$launcher" --game-check &
fi
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=""
exit "$status"
