# Sourced by the tests that run the whole desktop program, after they re-ran themselves inside a
# D-Bus session of their own (dbus-run-session):
#
#   source desktop-session.bash STATION SONG_SECONDS [PREFERENCES-JSON]
#
# Makes a throw-away home with its XDG folders and an unlocked keyring, starts an X server and the
# station, and writes a preferences.json that points every service host at the station over the
# given preferences. Sets T (the folder), pids (stopped at exit, newest last), DISPLAY and url
# (the station's), and gives fail, until_true and file_has_text.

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
    if [[ -f $T/orvella.log ]]; then
        echo "--- orvella's output:" >&2
        cat "$T/orvella.log" >&2
    fi
    exit 1
}
# until_true SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after SECONDS.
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

# The session's sound server, before the runtime folder becomes this test's own.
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
until_true 10 file_has_text "$T/display" || fail "Xvfb did not start: $(cat "$T/xvfb.log")"
export DISPLAY=:$(head -n1 "$T/display")

"$1" --song-seconds "$2" >"$T/station.url" 2>"$T/station.log" &
pids+=($!)
until_true 10 file_has_text "$T/station.url" || fail "the station did not start"
url=$(head -n1 "$T/station.url")
prefs=${3:-'{}'}
for key in RadioServiceURL MusicSiteURL ProductWebURL SongInfoURL LyricsServerURL LastFMWebURL \
    LastFMAPIURL; do
    prefs=$(jq -c --arg key "$key" --arg url "$url" '.[$key] = $url' <<<"$prefs")
done
jq . <<<"$prefs" >"$XDG_CONFIG_HOME/orvella/preferences.json"
# The station's catalog, stamped newer than the one that comes with the program.
curl -fsS "$url/misc/channels.json" | jq '.timestamp = 4000000000' \
    >"$XDG_DATA_HOME/Orvella/channels.json"
