#!/usr/bin/env bash
# Plays the same demo song from the local station with Orvella and with mpv, one after the other,
# on a null sink, and compares them:
#   - first sound: from the player's launch to its first non-silent sample at the sink, recorded
#     from the sink's monitor (median of several launches, alternating the players);
#   - CPU seconds per minute of playback: utime + stime over a fixed window of steady playback;
#   - peak resident memory: VmHWM just before the player is stopped.
#
#   bench/playback.sh [--runs N] [--window SECONDS]
#
# It runs itself inside scripts/with-services, whose private sound server has the null sink
# orvella_null as its default output. The programs come from build/ (scripts/run builds them);
# ORVELLA and ORVELLA_STATION name others.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
orvella=${ORVELLA:-$root/build/bin/orvella}
station=${ORVELLA_STATION:-$root/build/tools/station/orvella-station}
source "$root/scripts/demo-station.bash"
runs=5
window=25

say() { printf 'playback: %s\n' "$*" >&2; }
usage() {
    echo "usage: $(basename "$0") [--runs N] [--window SECONDS]" >&2
    exit 2
}

while (($#)); do
    case $1 in
    --runs) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --window) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; window=$2; shift 2 ;;
    *) usage ;;
    esac
done

if [[ ${ORVELLA_PLAYBACK_SESSION-} != 1 ]]; then
    if [[ ! -x $station ]]; then
        say "no station at $station; build it with scripts/run or" \
            "cmake --build build --target orvella-station"
        exit 1
    fi
    # The peer is needed only here, so the everyday setup does not install it.
    command -v mpv >/dev/null || "$root/scripts/setup" mpv
    if [[ ! -x $orvella ]]; then
        say "no player at $orvella: measuring mpv alone (build the player with scripts/run or" \
            "cmake --build build --target orvella)"
    fi
    export ORVELLA_PLAYBACK_SESSION=1
    exec "$root/scripts/with-services" "$(readlink -f "$0")" --runs "$runs" --window "$window"
fi

# From here on: inside the private session.
readonly rate=44100 frame_bytes=4 bytes_per_second=$((44100 * 4))
readonly threshold=64        # of 32767: about -54 dBFS, well above rounding noise
readonly sound_timeout=20    # seconds a launch may take to sound
readonly bitrate=128         # the demo profile's "BitRate"; mpv plays the same file
clock_ticks=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-playback.XXXXXX")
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

# The recorder runs through the whole benchmark, so that byte offsets in its file are times.
recording=$work/monitor.raw
parec -d orvella_null.monitor --format=s16le --rate=$rate --channels=2 --latency-msec=20 \
    >"$recording" 2>"$work/parec.log" &
recorder_pid=$!
for ((i = 0; i < 200; i++)); do
    [[ -s $recording ]] && break
    sleep 0.05
done
if [[ ! -s $recording ]]; then
    say "the monitor recorder received nothing in 10 s:" "$(cat "$work/parec.log")"
    exit 1
fi

size_of() { stat -c %s "$1"; }

# Adds samples of (now - recorded bytes / byte rate) to $work/clock. Each sample is at least the
# wall time at which the recording's byte 0 was played (plus the monitor's delay), so their
# minimum is the best estimate of it. The time is taken after the size, never before.
calibrate() {
    local i size
    for ((i = 0; i < 30; i++)); do
        size=$(size_of "$recording")
        echo "$EPOCHREALTIME $size" >>"$work/clock"
        sleep 0.01
    done
}
recording_start() {
    awk -v bps=$bytes_per_second '{ t = $1 - $2 / bps; if (NR == 1 || t < m) m = t }
        END { printf "%.6f\n", m }' "$work/clock"
}

# Prints the byte offset of the first frame in [from, to) with a sample above the threshold.
first_loud_byte() {
    local from=$1 to=$2
    ((to > from)) || return 0
    od -An -v -td2 -w4 -j "$from" -N $((to - from)) "$recording" |
        awk -v thr=$threshold -v from="$from" '
            { a = $1 < 0 ? -$1 : $1; b = $2 < 0 ? -$2 : $2
              if (a > thr || b > thr) { print from + (NR - 1) * 4; exit } }' || true
}

# Fraction of the 100 ms blocks in [from, to) that have a sample above the threshold.
loud_fraction() {
    local from=$1 to=$2
    od -An -v -td2 -w4 -j "$from" -N $((to - from)) "$recording" |
        awk -v thr=$threshold -v per=$((rate / 10)) '
            { block = int((NR - 1) / per); a = $1 < 0 ? -$1 : $1; b = $2 < 0 ? -$2 : $2
              if (a > thr || b > thr) loud[block] = 1; blocks = block + 1 }
            END { n = 0; for (k in loud) n++; printf "%.2f\n", blocks ? n / blocks : 0 }'
}

frame_floor() { echo $(($1 / frame_bytes * frame_bytes)); }

# Starts a demo station; sets station_url.
start_demo_station() {
    start_station "$station" "$work" || { say "the station did not start"; exit 1; }
}

# A fresh Orvella profile (config, data and caches) on the running station, so that no launch
# finds what an earlier one downloaded.
make_profile() {
    local dir=$1
    mkdir -p "$dir/config/orvella" "$dir/data" "$dir/cache"
    jq -n --arg url "$station_url" --argjson kbps $bitrate \
        'reduce $ARGS.positional[] as $key ({Channel: 1, BitRate: $kbps}; .[$key] = $url)' \
        --args "${service_hosts[@]}" >"$dir/config/orvella/preferences.json"
}

# Launches a player in the background: sets player_pid, launch_time and launch_byte.
launch() {
    local which=$1 dir=$2
    calibrate
    if [[ $which == orvella ]]; then
        make_profile "$dir"
        mkfifo "$dir/commands"
        exec {commands}<>"$dir/commands"
        launch_byte=$(size_of "$recording")
        launch_time=$EPOCHREALTIME
        XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache \
            "$orvella" --headless <"$dir/commands" {commands}>&- >"$dir/out.log" 2>&1 &
    else
        mkdir -p "$dir"
        launch_byte=$(size_of "$recording")
        launch_time=$EPOCHREALTIME
        mpv --no-config --no-video --ao=pulse --really-quiet "$song_url" \
            </dev/null >"$dir/out.log" 2>&1 &
    fi
    player_pid=$!
}

# Waits for the launched player's first sound; sets sound_byte (empty when it did not sound).
await_sound() {
    local from to
    from=$(frame_floor "$launch_byte")
    sound_byte=""
    while :; do
        sleep 0.2
        to=$(frame_floor "$(size_of "$recording")")
        sound_byte=$(first_loud_byte "$from" "$to")
        [[ -n $sound_byte ]] && return 0
        from=$to
        kill -0 "$player_pid" 2>/dev/null || return 0
        awk -v s="$launch_time" -v now="$EPOCHREALTIME" -v limit=$sound_timeout \
            'BEGIN { exit !(now - s > limit) }' && return 0
    done
}

# Waits up to 5 s for the launched player to exit; true when it did.
exited() {
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$player_pid" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}

# Stops the launched player: "q" for Orvella (which must then exit with 0), TERM for mpv; KILL
# for a player that does not go.
stop_player() {
    local which=$1 status=0
    if [[ $which == orvella ]]; then
        printf 'q\n' >&"$commands"
        if ! exited; then
            notes[orvella]+="it did not quit within 5 s of \"q\""$'\n'
            kill -TERM "$player_pid" 2>/dev/null || true
        fi
    else
        kill -TERM "$player_pid" 2>/dev/null || true
    fi
    if ! exited; then
        notes[$which]+="it did not exit within 5 s of TERM"$'\n'
        kill -KILL "$player_pid" 2>/dev/null || true
    fi
    wait "$player_pid" 2>/dev/null || status=$?
    if [[ $which == orvella ]]; then
        exec {commands}>&-
        ((status == 0)) || notes[orvella]+="it exited with status $status"$'\n'
    fi
    player_pid=""
}

# Seconds from launch to the first sound, or empty.
first_sound_seconds() {
    [[ -n $sound_byte ]] || return 0
    awk -v start="$(recording_start)" -v byte="$sound_byte" -v launch="$launch_time" \
        -v bps=$bytes_per_second 'BEGIN { printf "%.3f\n", start + byte / bps - launch }'
}

# Empty once the process is gone.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || true; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

median() {
    sort -n | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]
              else if (NR) print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

players=(mpv)
[[ -x $orvella ]] && players=(orvella mpv)

# The station encodes a song at its first request; do it now, not inside a measurement. The first
# answer of a fresh station on channel 1 starts with the song played here.
start_demo_station
song_path=/audio/3001-$bitrate.mp3
for sid in 3001 3002 3003; do
    curl -fsS -o /dev/null "$station_url/audio/$sid-$bitrate.mp3"
done
stop_station
say "song: $song_path from the demo station; launches per player: $runs after a warm-up;" \
    "CPU window: $window s"

declare -A sounds cpu peak loud notes  # by player
# One launch: a fresh station, the player, its first sound. With a window, it then keeps playing
# for the CPU and memory figures. Prints nothing; fills the arrays.
measure() {
    local which=$1 dir=$2 window_seconds=${3-} requested t1 t2 c1 c2 b1 b2 seconds
    : >"$work/clock"
    start_demo_station
    song_url=$station_url$song_path
    launch "$which" "$dir"
    await_sound
    seconds=$(first_sound_seconds)
    if [[ -z $seconds ]]; then
        notes[$which]+="a launch did not sound within $sound_timeout s (log: $(tail -n 3 \
            "$dir/out.log" | tr '\n' ' '))"$'\n'
    elif [[ -z $window_seconds ]]; then
        ((warm_up)) || sounds[$which]+="$seconds "
    else
        sleep 2  # past the start, into steady playback
        b1=$(size_of "$recording")
        c1=$(cpu_ticks "$player_pid")
        t1=$EPOCHREALTIME
        sleep "$window_seconds"
        c2=$(cpu_ticks "$player_pid")
        t2=$EPOCHREALTIME
        b2=$(size_of "$recording")
        peak[$which]=$(peak_kib "$player_pid")
        if [[ -z $c1 || -z $c2 || -z ${peak[$which]} ]]; then
            notes[$which]+="it exited during the CPU window"$'\n'
            unset "peak[$which]"
        else
            cpu[$which]=$(awk -v c=$((c2 - c1)) -v hz="$clock_ticks" -v t1="$t1" -v t2="$t2" \
                'BEGIN { printf "%.2f\n", c / hz * 60 / (t2 - t1) }')
            loud[$which]=$(loud_fraction "$(frame_floor "$b1")" "$(frame_floor "$b2")")
        fi
    fi
    stop_player "$which"
    if [[ $which == orvella ]]; then
        requested=$(curl -fsS "$station_url/__station/requests" |
            jq -r '[.[] | select(.path | startswith("/audio/")) | .path][0] // "nothing"')
        [[ $requested == "$song_path" ]] ||
            notes[$which]+="it played $requested, not $song_path"$'\n'
        grep -q "^Playing: " "$dir/out.log" ||
            notes[$which]+="it printed no \"Playing: \" line"$'\n'
    fi
    stop_station
    calibrate
}

# Launch 0 warms the disk cache and is not counted: a player's very first start, reading its
# libraries from disk, says little about its own work.
for ((run = 0; run <= runs; run++)); do
    warm_up=$((run == 0))
    for which in "${players[@]}"; do
        measure "$which" "$work/$which-$run"
    done
    ((warm_up)) || say "launch $run of $runs done"
done
warm_up=0
for which in "${players[@]}"; do
    measure "$which" "$work/$which-window" "$window"
    say "$which: the $window s window done"
done

# The table.
seconds() { [[ -n ${1-} ]] && echo "$1 s" || echo "-"; }
first_o=$(tr ' ' '\n' <<<"${sounds[orvella]-}" | grep . | median || true)
first_m=$(tr ' ' '\n' <<<"${sounds[mpv]-}" | grep . | median || true)
cpu_o=${cpu[orvella]-} cpu_m=${cpu[mpv]-}
mem_o=${peak[orvella]-} mem_m=${peak[mpv]-}
met() {  # met EXPRESSION a b: yes/no, or "-" when either figure is missing
    [[ -n $2 && -n $3 ]] || { echo "-"; return; }
    awk -v a="$2" -v b="$3" "BEGIN { print ($1) ? \"yes\" : \"no\" }"
}
mib() { [[ -n ${1-} ]] && awk -v k="$1" 'BEGIN { printf "%.1f MiB\n", k / 1024 }' || echo "-"; }
orvella_column() {
    if [[ ! -x $orvella ]]; then echo "not built"; else "$@"; fi
}

echo
row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }
row measure orvella mpv goal met
row --- --- --- --- ---
row "first sound after launch (median of $runs)" "$(orvella_column seconds "$first_o")" \
    "$(seconds "$first_m")" "no later than mpv" "$(met 'a <= b' "$first_o" "$first_m")"
row "CPU per minute of playback" "$(orvella_column seconds "$cpu_o")" "$(seconds "$cpu_m")" \
    "at most half of mpv's" "$(met 'a <= b / 2' "$cpu_o" "$cpu_m")"
row "peak resident memory" "$(orvella_column mib "$mem_o")" "$(mib "$mem_m")" \
    "less than mpv's" "$(met 'a < b' "$mem_o" "$mem_m")"
echo
for which in "${players[@]}"; do
    echo "$which: first sound ${sounds[$which]-none}(s); sound in ${loud[$which]-?} of the" \
        "window's 100 ms blocks"
    while IFS= read -r note; do
        [[ -z $note ]] || echo "$which: $note"
    done <<<"${notes[$which]-}"
done
echo "First sound is measured at the null sink's monitor, to within about 20 ms."
