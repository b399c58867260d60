#!/usr/bin/env bash
# Plays the local station's test tones with Orvella into a null sink, records the sink's monitor
# and prints the silence at every song change: within a playlist and from one playlist to the
# next, with the station answering at once and with 200 ms added to every playlist answer and
# every song. Goal: at most 5 ms at every change, both delays.
#
#   bench/gaps.sh [--songs N] [--seconds S] [--delays "MS ..."]
#
# N songs of S seconds per delay (default 10 of 3 s: the station's answers bring 3 songs, so
# three of the nine changes are playlist changes). It runs itself inside scripts/with-services,
# whose private sound server has the null sink orvella_null as its default output. The programs
# come from build/ (cmake --build build --target orvella orvella-station); ORVELLA and
# ORVELLA_STATION name others.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
orvella=${ORVELLA:-$root/build/bin/orvella}
station=${ORVELLA_STATION:-$root/build/tools/station/orvella-station}
source "$root/scripts/demo-station.bash"  # service_hosts, run_station, stop_station
songs=10
seconds=3
delays="0 200"
readonly playlist_size=3 # the station's songs per answer
readonly goal_ms=5

say() { printf 'gaps: %s\n' "$*" >&2; }
usage() {
    echo "usage: $(basename "$0") [--songs N] [--seconds S] [--delays \"MS ...\"]" >&2
    exit 2
}

while (($#)); do
    case $1 in
    --songs) [[ ${2-} =~ ^[2-9]$|^1[0-2]$ ]] || usage; songs=$2; shift 2 ;;
    --seconds) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2; shift 2 ;;
    --delays) [[ ${2-} =~ ^[0-9]+( [0-9]+)*$ ]] || usage; delays=$2; shift 2 ;;
    *) usage ;;
    esac
done

if [[ ${ORVELLA_GAPS_SESSION-} != 1 ]]; then
    for program in "$orvella" "$station"; do
        if [[ ! -x $program ]]; then
            say "no $program; build it with cmake --build build --target orvella orvella-station"
            exit 1
        fi
    done
    export ORVELLA_GAPS_SESSION=1
    exec "$root/scripts/with-services" "$(readlink -f "$0")" --songs "$songs" \
        --seconds "$seconds" --delays "$delays"
fi

# From here on: inside the private session.
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-gaps.XXXXXX")
recorder_pid=""
player_pid=""
cleanup() {
    local pid
    for pid in $player_pid $station_pid $recorder_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! pactl list short sinks | grep -q $'\torvella_null\t'; then
    say "the sound server has no sink orvella_null"
    exit 1
fi

# Whether the station has heard the end report of song sid.
ended() {
    curl -fsS "$station_url/__station/requests" |
        jq -e --arg sid "$1" 'any(.[]; .path == "/j/mine/playlist" and
            (.query | test("(^|&)type=e(&|$)")) and (.query | test("(^|&)sid=" + $sid + "(&|$)")))' \
            >/dev/null
}

# One session: a fresh station and profile, the given delay, songs played through; appends the
# analysis to $work/changes.
measure() {
    local delay=$1 dir=$work/delay-$1 last=$((1000 + songs)) limit i
    mkdir -p "$dir/config/orvella" "$dir/data" "$dir/cache"
    # The test tones, not the demo's melodies: each song is a steady tone of its own.
    run_station "$station" "$dir" --song-seconds "$seconds" --cache "$work/station-cache" ||
        { say "the station did not start"; exit 1; }
    # The station encodes a song at its first request; do it now, not while it plays.
    for ((i = 1; i <= 12; i++)); do
        curl -fsS -o /dev/null "$station_url/audio/$((1000 + i))-64.mp3"
    done
    if ((delay > 0)); then
        curl -fsS -o /dev/null -X POST --data "[{\"path\": \"/audio/\", \"delay_ms\": $delay},
            {\"path\": \"/j/mine/playlist\", \"delay_ms\": $delay}]" "$station_url/__station/faults"
    fi
    curl -fsS -o /dev/null -X DELETE "$station_url/__station/requests"
    jq -n --arg url "$station_url" \
        'reduce $ARGS.positional[] as $key ({Channel: 1, BitRate: 64}; .[$key] = $url)' \
        --args "${service_hosts[@]}" >"$dir/config/orvella/preferences.json"

    # An idle null sink delivers in 2 s blocks: the recorder is running before the player sounds.
    parec -d orvella_null.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
        >"$dir/monitor.raw" 2>"$dir/parec.log" &
    recorder_pid=$!
    for ((i = 0; i < 200; i++)); do
        [[ -s $dir/monitor.raw ]] && break
        sleep 0.05
    done
    if [[ ! -s $dir/monitor.raw ]]; then
        say "the monitor recorder received nothing in 10 s:" "$(cat "$dir/parec.log")"
        exit 1
    fi

    mkfifo "$dir/commands"
    exec {commands}<>"$dir/commands"
    XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache \
        "$orvella" --headless <"$dir/commands" {commands}>&- >"$dir/out.log" 2>&1 &
    player_pid=$!
    limit=$((songs * seconds * 2 + 30))
    SECONDS=0
    until ended "$last"; do
        if ((SECONDS > limit)) || ! kill -0 "$player_pid" 2>/dev/null; then
            say "delay $delay ms: song $last did not end within $limit s; the player said:"
            tail -n 5 "$dir/out.log" >&2
            exit 1
        fi
        sleep 0.5
    done
    printf 'q\n' >&"$commands"
    wait "$player_pid" 2>/dev/null || true
    player_pid=""
    exec {commands}>&-
    kill -TERM "$recorder_pid"
    wait "$recorder_pid" 2>/dev/null || true
    recorder_pid=""
    stop_station
    python3 "$root/bench/gaps.py" "$dir/monitor.raw" --playlist-size "$playlist_size" \
        --label "$delay" >>"$work/changes"
    rm -f "$dir/monitor.raw"
    say "delay $delay ms: done"
}

say "$songs songs of $seconds s per delay; delays: $delays ms"
: >"$work/changes"
for delay in $delays; do
    measure "$delay"
done

echo
printf '| added delay | change | kind | silence |\n| --- | --- | --- | --- |\n'
awk -F'\t' '{ printf "| %s ms | %s | %s | %s ms%s |\n", $1, $2, $3, $4, ($5 ? " (" $5 ")" : "") }' \
    "$work/changes"
echo
printf '| added delay | kind | changes | largest silence | goal | met |\n'
printf '| --- | --- | --- | --- | --- | --- |\n'
awk -F'\t' -v goal=$goal_ms '
    { key = $1 "\t" $3; n[key]++; if (!(key in worst) || $4 > worst[key]) worst[key] = $4
      if ($5) odd[key] = 1 }
    END { for (key in n) { split(key, part, "\t")
          printf "| %s ms | %s | %d | %.1f ms | at most %d ms | %s |\n", part[1], part[2], n[key],
              worst[key], goal, (worst[key] <= goal && !odd[key]) ? "yes" : "no" } }' \
    "$work/changes" | sort -t'|' -k2,2n -k3,3
echo "Silence: the 2 ms windows with no sample above 64 of 32767 between the middles of two songs."
