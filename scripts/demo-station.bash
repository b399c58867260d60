# Sourced by scripts/run and bench/playback.sh: the local demo station in the background.

# The preferences that name the service's hosts; a profile sets each to the station's base URL.
service_hosts=(RadioServiceURL MusicSiteURL ProductWebURL SongInfoURL LyricsServerURL LastFMWebURL
    LastFMAPIURL)
station_pid=""
station_url=""

# start_station STATION DIR [ARGUMENT...]: the demo station, as run_station starts it.
start_station() {
    run_station "$1" "$2" --demo "${@:3}"
}

# run_station STATION DIR [ARGUMENT...]: starts STATION on a free port with its address and log in
# DIR, and sets station_pid and station_url. Fails, with the log on stderr, when the station gives
# no address within 10 s.
run_station() {
    local binary=$1 dir=$2
    shift 2
    : >"$dir/station.url"
    # The station picks a free port and prints its base URL first.
    "$binary" "$@" >"$dir/station.url" 2>"$dir/station.log" &
    station_pid=$!
    station_url=""
    local i
    for ((i = 0; i < 200; i++)); do
        read -r station_url <"$dir/station.url" || true
        [[ -n $station_url ]] && return 0
        kill -0 "$station_pid" 2>/dev/null || break
        sleep 0.05
    done
    cat "$dir/station.log" >&2
    return 1
}

stop_station() {
    if [[ -n $station_pid ]]; then
        kill -TERM "$station_pid" 2>/dev/null || true
        wait "$station_pid" 2>/dev/null || true
        station_pid=""
    fi
}
