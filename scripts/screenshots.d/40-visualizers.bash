# The meter and lyrics windows, switched on through the preferences the next launch reads:
#
#   meter.png   the meter under the panel while a song plays
#   lyrics.png  the lyrics window over the desktop's backdrop
#
# Sourced by scripts/screenshots with its functions and variables at hand.

# The geometry (W H X Y) of Orvella's visible window titled $1 and sized W x H when $2 gives it.
window_geometry() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        local g
        g=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
            /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h, x, y }')
        if [[ -z ${2:-} || ${g% * *} == "$2" ]]; then
            echo "$g"
            return 0
        fi
    done
    return 1
}

# The running player goes; a new one starts with both visualizers on.
running=""
for pid in "${pids[@]}"; do
    if [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$(readlink -f "$player")" ]]; then
        running=$pid
    fi
done
[[ -n $running ]] || { say "no running player to restart with the visualizers"; exit 1; }
kill "$running"
wait "$running" 2>/dev/null || true
prefs_file=$XDG_CONFIG_HOME/orvella/preferences.json
jq '.HasAudioMeterVisualizerEnabled = true | .HasLyricsVisualizerEnabled = true' "$prefs_file" \
    >"$T/preferences.json"
mv "$T/preferences.json" "$prefs_file"
"$player" >"$T/orvella-visualizers.log" 2>&1 &
pids+=($!)

lyrics_shown() { window_geometry "Orvella Lyrics" >/dev/null; }
meter_shown() { window_geometry "Orvella Meter" >/dev/null; }
until_true 20 lyrics_shown || { say "no lyrics window"; cat "$T/orvella-visualizers.log" >&2; exit 1; }
until_true 5 meter_shown || { say "no meter window"; exit 1; }

# The panel away from the lyrics strip at the bottom; the meter follows it.
panel_id=""
for id in $(xdotool search --onlyvisible --name '^Orvella$' 2>/dev/null); do
    # The panel's window holds its shadow around the 202 x 263 panel, which sits 9 and 7 in.
    if [[ $(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }') \
        == "220 278" ]]; then
        panel_id=$id
    fi
done
[[ -n $panel_id ]] || { say "no panel window"; exit 1; }
xdotool windowmove "$panel_id" $((160 - 9)) $((60 - 7))
meter_moved() {
    local g
    g=$(window_geometry "Orvella Meter") || return 1
    read -r _ _ mx my <<<"$g"
    ((mx == 160 && my > 60 + 263))
}
until_true 5 meter_moved || say "the meter did not follow the panel"

station_requests_before=$(curl -fsS "$station_url/__station/requests" | jq length)
"$player" --play-pause 2>/dev/null
lyrics_fetched() {
    curl -fsS "$station_url/__station/requests" |
        jq -e --argjson n "$station_requests_before" \
            '.[$n:] | any(.[]; .path == "/api/song/info" or (.path | startswith("/dll/")))' \
            >/dev/null
}
until_true 15 playing || say "no song started"
until_true 15 lyrics_fetched || say "no lyrics were asked for"
# Into the song, so that a line of its lyrics shows and the bars have risen.
sleep 6

read -r w h px py <<<"$(window_geometry "Orvella Meter")"
import -window root -crop "$((w + 48))x$((py + h + 24 - 60 + 24))+$((px - 24))+$((60 - 24))" +repage \
    "$out/meter.png"
say "saved $out/meter.png"
read -r w h px py <<<"$(window_geometry "Orvella Lyrics")"
import -window root -crop "$((w + 48))x$((h + 48))+$((px - 24))+$((py - 24))" +repage \
    "$out/lyrics.png"
say "saved $out/lyrics.png"
