# The panel window (sourced by scripts/screenshots):
#
#   panel-playing.png     the panel while a song plays
#   panel-hovered.png     the pointer over the artwork: the album-info pill and the rating
#   panel-paused.png      after play/pause
#   panel-no-artwork.png  a song whose picture the service cannot give
#   panel-long-title.png  a title wider than the panel, sliding along
#   panel-2x.png          the panel at twice the scale

# The panel's window id and geometry (X Y), or nothing.
panel_window() {
    local id
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        local g
        g=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
            /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h, x, y }')
        read -r w h px py <<<"$g"
        if ((w == $1 && h == $2)); then
            panel_id=$id
            panel_at="$px $py"
            return 0
        fi
    done
    return 1
}
# Saves the panel's window with a margin of the backdrop around it.
shoot_panel() {
    local scale=${2:-1} px py
    read -r px py <<<"$panel_at"
    local margin=$((16 * scale))
    import -window root -crop "$((220 * scale + 2 * margin))x$((278 * scale + 2 * margin))+$((px - margin))+$((py - margin))" \
        +repage "$out/$1"
    say "saved $out/$1"
}
# The artwork's middle, in screen coordinates.
artwork_point() {
    local px py
    read -r px py <<<"$panel_at"
    ax=$((px + (9 + 101) * ${1:-1}))
    ay=$((py + (7 + 95) * ${1:-1}))
}
requests_of() { curl -fsS "$station_url/__station/requests" | jq -e "$1" >/dev/null; }
clear_requests() { curl -fsS -X DELETE "$station_url/__station/requests" >/dev/null; }

"$player" --toggle-window 2>/dev/null
until_true 5 panel_window 220 278 || { say "the panel did not show"; exit 1; }
xdotool mousemove 5 795
sleep 1.5
shoot_panel panel-playing.png

artwork_point
xdotool mousemove "$ax" "$ay"
sleep 0.3
xdotool mousemove "$((ax + 1))" "$ay"
sleep 1.2
shoot_panel panel-hovered.png
xdotool mousemove 5 795
sleep 1

"$player" --play-pause 2>/dev/null
sleep 1
shoot_panel panel-paused.png
"$player" --play-pause 2>/dev/null

# The next song's picture is missing: the panel falls back to its own artwork.
curl -fsS -X POST -H 'Content-Type: application/json' -d '[{"path": "/lpic/", "status": 404}]' \
    "$station_url/__station/faults" >/dev/null
clear_requests
"$player" --next 2>/dev/null
until_true 15 requests_of 'any(.[]; .path | startswith("/lpic/"))' ||
    say "no picture was asked for after the skip"
sleep 1.5
shoot_panel panel-no-artwork.png
curl -fsS -X POST -H 'Content-Type: application/json' -d '[]' "$station_url/__station/faults" \
    >/dev/null

# The demo's third song has a title too long for the panel: it slides back and forth.
clear_requests
"$player" --next 2>/dev/null
until_true 15 requests_of 'any(.[]; .path | startswith("/lpic/"))' ||
    say "no picture was asked for after the second skip"
sleep 3
shoot_panel panel-long-title.png

# Twice the scale: a second run of its own.
kill "$player_pid" 2>/dev/null || true
wait "$player_pid" 2>/dev/null || true
QT_SCALE_FACTOR=2 "$player" >"$T/orvella-2x.log" 2>&1 &
pids+=($!)
player_pid=$!
until_true 10 panel_window 440 556 || { say "the panel did not show at twice the scale"; exit 1; }
# The frame saved at 1x lies at the edge of the halved screen: bring the whole shadow into view.
xdotool windowmove "$panel_id" 400 100
until_true 5 panel_window 440 556
"$player" --play-pause 2>/dev/null
until_true 15 requests_of 'any(.[]; .path | startswith("/lpic/"))' || true
sleep 2
shoot_panel panel-2x.png 2
