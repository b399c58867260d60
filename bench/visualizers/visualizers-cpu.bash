#!/usr/bin/env bash
# What the meter and lyrics windows cost: Orvella's CPU (utime + stime of the whole process, in
# per cent of one core) and its main thread's wake-ups per second, over a fixed window, with the
# demo station playing into a null sink on an X server of its own with a compositor:
#
#   baseline         both windows off, playing
#   meter            the meter on, playing (moving levels, up to 60 frames a second)
#   baseline-paused  both off, paused
#   meter-paused     the meter on, paused (its frames must stop: no cost over baseline-paused)
#   lyrics           the lyrics window on, playing
#
#   bench/visualizers/visualizers-cpu.bash [--window SECONDS] [SCENARIO...]
#
# With no scenario named, all of them run in the order above.
# It runs itself inside scripts/with-services. The programs come from build/; ORVELLA and
# ORVELLA_STATION name others.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
orvella=${ORVELLA:-$root/build/bin/orvella}
station=${ORVELLA_STATION:-$root/build/tools/station/orvella-station}
source "$root/scripts/demo-station.bash"
window=20
scenarios=()

say() { printf 'visualizers-cpu: %s\n' "$*" >&2; }
usage() {
    echo "usage: $(basename "$0") [--window SECONDS] [SCENARIO...]" >&2
    exit 2
}
while (($#)); do
    case $1 in
    --window) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; window=$2; shift 2 ;;
    baseline | meter | baseline-paused | meter-paused | lyrics) scenarios+=("$1"); shift ;;
    *) usage ;;
    esac
done

if [[ ${ORVELLA_VISUALIZERS_BENCH_SESSION-} != 1 ]]; then
    for program in "$orvella" "$station"; do
        [[ -x $program ]] || { say "no $program; build it first"; exit 1; }
    done
    export ORVELLA_VISUALIZERS_BENCH_SESSION=1
    exec "$root/scripts/with-services" "$(readlink -f "$0")" --window "$window" "${scenarios[@]}"
fi

# From here on: inside the private session.
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-visualizers.XXXXXX")
pids=()
player_pid=""
cleanup() {
    local pid
    [[ -n $player_pid ]] && { kill "$player_pid" 2>/dev/null || true; wait "$player_pid" 2>/dev/null || true; }
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    stop_station
    rm -rf "$work"
}
trap cleanup EXIT
until_true() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 20; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
until_true 10 test -s "$work/display" || { say "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
start_station "$station" "$work" || { say "the demo station did not start"; exit 1; }

playing() {
    curl -fsS "$station_url/__station/requests" |
        jq -e 'any(.[]; .path | startswith("/audio/"))' >/dev/null
}
# utime + stime of the process and of its main thread (where both windows do all their work),
# and the main thread's context switches (its wake-ups).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
main_ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }
switches() {
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }' \
        "/proc/$1/task/$1/status"
}
clock_ticks=$(getconf CLK_TCK)

# measure NAME METER LYRICS PAUSED
measure() {
    local name=$1 meter=$2 lyrics=$3 paused=$4
    local home=$work/$name
    mkdir -p "$home/config/orvella" "$home/data/Orvella"
    local prefs='{}' key
    for key in "${service_hosts[@]}"; do
        prefs=$(jq -c --arg key "$key" --arg url "$station_url" '.[$key] = $url' <<<"$prefs")
    done
    jq --argjson meter "$meter" --argjson lyrics "$lyrics" \
        '.HasAudioMeterVisualizerEnabled = $meter | .HasLyricsVisualizerEnabled = $lyrics' \
        <<<"$prefs" >"$home/config/orvella/preferences.json"
    curl -fsS "$station_url/__station/requests" -X DELETE >/dev/null
    XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        "$orvella" >"$home/orvella.log" 2>&1 &
    player_pid=$!
    sleep 2
    XDG_CONFIG_HOME=$home/config "$orvella" --play-pause 2>/dev/null
    until_true 20 playing || { say "$name: no song started"; cat "$home/orvella.log" >&2; exit 1; }
    sleep 4
    if ((paused)); then
        XDG_CONFIG_HOME=$home/config "$orvella" --play-pause 2>/dev/null
        sleep 3
    fi
    local t0 m0 s0 t1 m1 s1
    t0=$(cpu_ticks "$player_pid")
    m0=$(main_ticks "$player_pid")
    s0=$(switches "$player_pid")
    sleep "$window"
    t1=$(cpu_ticks "$player_pid")
    m1=$(main_ticks "$player_pid")
    s1=$(switches "$player_pid")
    kill "$player_pid"
    wait "$player_pid" 2>/dev/null || true
    player_pid=""
    awk -v name="$name" -v ticks=$((t1 - t0)) -v main=$((m1 - m0)) -v hz="$clock_ticks" \
        -v window="$window" -v wakes=$((s1 - s0)) 'BEGIN {
            printf "%-16s CPU %5.2f%% of one core (main thread %5.2f%%)   main-thread wake-ups %6.1f/s\n",
                name, 100 * ticks / hz / window, 100 * main / hz / window, wakes / window }'
}

((${#scenarios[@]})) || scenarios=(baseline meter baseline-paused meter-paused lyrics)
for scenario in "${scenarios[@]}"; do
    case $scenario in
    baseline) measure baseline false false 0 ;;
    meter) measure meter true false 0 ;;
    baseline-paused) measure baseline-paused false false 1 ;;
    meter-paused) measure meter-paused true false 1 ;;
    lyrics) measure lyrics false true 0 ;;
    esac
done
