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

T=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$T"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -f $T/orvella.log ]] && cat "$T/orvella.log" >&2
    exit 1
}
until_true() {
    local limit=$1
    shift
    local i
    for ((i = 0; i < limit * 20; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
file_has_text() { [[ -s $1 ]]; }

if [[ -z ${PULSE_SERVER:-} && -n ${XDG_RUNTIME_DIR:-} ]]; then
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
fi
export HOME=$T/home XDG_RUNTIME_DIR=$T/run XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data \
    XDG_CACHE_HOME=$T/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/orvella" "$XDG_DATA_HOME/Orvella"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM LIRC_SOCKET_PATH
printf '\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$T/display" 2>"$T/xvfb.log" &
pids+=($!)
until_true 10 file_has_text "$T/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$T/display")

"$station" --song-seconds 20 >"$T/station.url" 2>"$T/station.log" &
pids+=($!)
until_true 10 file_has_text "$T/station.url" || fail "the station did not start"
url=$(head -n1 "$T/station.url")
# Ctrl+Alt+P (control and Mod1 masks, the keycode of p in Xvfb's keymap) shows and hides the
# panel.
keycode_p=33
prefs=$(jq -n --argjson code "$keycode_p" '{HotKeyToggleWindow: {flags: 12, code: $code}}')
for key in RadioServiceURL MusicSiteURL ProductWebURL SongInfoURL LyricsServerURL LastFMWebURL \
    LastFMAPIURL; do
    prefs=$(jq -c --arg key "$key" --arg url "$url" '.[$key] = $url' <<<"$prefs")
done
jq . <<<"$prefs" >"$XDG_CONFIG_HOME/orvella/preferences.json"
curl -fsS "$url/misc/channels.json" | jq '.timestamp = 4000000000' \
    >"$XDG_DATA_HOME/Orvella/channels.json"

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
