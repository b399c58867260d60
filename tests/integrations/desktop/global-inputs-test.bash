#!/usr/bin/env bash
# The global inputs in the running program, on an X server of its own against the station:
#
#   global-inputs-test.bash ORVELLA ORVELLA-STATION
#
# The play key starts playing (the station hears a playlist request) and a stored hot key shows
# and hides the panel.
set -euo pipefail
player=$1
station=$2

if [[ -z ${ORVELLA_INPUTS_TEST_SESSION:-} ]]; then
    exec env ORVELLA_INPUTS_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi

# Ctrl+Alt+P (control and Mod1 masks, the keycode of p in Xvfb's keymap) shows and hides the
# panel.
keycode_p=33
source "$(dirname "$0")/../../support/desktop-session.bash" "$station" 20 \
    "$(jq -n --argjson code "$keycode_p" '{HotKeyToggleWindow: {flags: 12, code: $code}}')"

"$player" >"$T/orvella.log" 2>&1 &
pids+=($!)

panel_visible() {
    local id
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        xwininfo -id "$id" | grep -q 'Width: 220' && return 0
    done
    return 1
}
panel_hidden() { ! panel_visible; }
playlist_requests() {
    curl -fsS "$url/__station/requests" | jq '[.[] | select(.path == "/j/mine/playlist")] | length'
}
until_true 15 panel_visible || fail "the panel did not appear"

# The keys are taken once the program is up; the play key may come a moment early.
playing() { (($(playlist_requests) > 0)); }
for ((try = 0; ; try++)); do
    ((try < 10)) || fail "the play key did not start playing"
    xdotool key XF86AudioPlay
    until_true 1 playing && break
done

xdotool key ctrl+alt+p
until_true 5 panel_hidden || fail "the hot key did not hide the panel"
xdotool key ctrl+alt+p
until_true 5 panel_visible || fail "the hot key did not show the panel again"
echo "global inputs test passed"
