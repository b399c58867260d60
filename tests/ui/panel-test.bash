#!/usr/bin/env bash
# The panel as a user drives it, on an X server of its own, against the station:
#
#   panel-test.bash ORVELLA ORVELLA-STATION
#
# The panel shows at launch with its shadow; once a song plays the station is asked for its large
# picture; the keys f, s and d, a double-click on the artwork and the like, next and trash buttons
# reach the station as like, unlike, skip and trash (with its skip) reports of the song on show; the
# play/pause button pauses and plays; the volume bar sets the output's volume; a wheel turn over the
# panel changes nothing at the station.
set -euo pipefail
player=$1
station=$2

if [[ -z ${ORVELLA_PANEL_TEST_SESSION:-} ]]; then
    exec env ORVELLA_PANEL_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi

source "$(dirname "$0")/../support/desktop-session.bash" "$station" 90

"$player" >"$T/orvella.log" 2>&1 &
pids+=($!)

# The panel's window: sets px, py (its top left).
find_panel() {
    local id g
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        g=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
            /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h, x, y }')
        read -r w h px py <<<"$g"
        ((w == 220 && h == 278)) && return 0
    done
    return 1
}
until_true 15 find_panel || fail "the panel did not show at launch"
# No compositor runs here: the window is cut to the panel, so no black frame stands for the shadow.
panel_id=$(for id in $(xdotool search --onlyvisible --classname orvella); do
    xwininfo -id "$id" | grep -q 'Width: 220' && echo "$id"; done | head -n1)
shape=$(xwininfo -id "$panel_id" -shape | awk '/Window shape extents:/ { print $4 }')
[[ $shape == 202x263+9+7 ]] || fail "without a compositor the window shows ${shape:-all of itself}, not the panel"

requests() { curl -fsS "$url/__station/requests"; }
# The report types of playlist requests since the log was last cleared, sorted (the engine thread's
# skip may overtake a ban), one line.
reports() {
    requests | jq -r '[.[] | select(.path == "/j/mine/playlist") | .query | capture("type=(?<t>[a-z])").t] | sort | join(" ")'
}
# The sid of the song whose large picture was asked for last.
shown_sid() {
    requests | jq -r '[.[] | select(.path | startswith("/lpic/")) | .path | capture("s(?<sid>[0-9]+)\\.png").sid] | last // empty'
}
has_picture_request() { [[ -n $(shown_sid) ]]; }

"$player" --play-pause || fail "orvella --play-pause ended with status $?"
until_true 20 has_picture_request || fail "no picture was asked for once a song played"

# Keys go to the window under the pointer; the banner's empty middle belongs to no control.
xdotool mousemove $((px + 9 + 40)) $((py + 7 + 18)) click 1
sleep 0.3
# The sids of the playlist requests' reports, one line.
reported_sids() {
    requests | jq -r '[.[] | select(.path == "/j/mine/playlist") | .query | capture("sid=(?<s>[0-9]+)").s] | unique | join(" ")'
}
# click_panel X Y: a click at the panel's point (X, Y), measured from its bottom left.
click_panel() { xdotool mousemove $((px + 9 + $1)) $((py + 7 + 263 - $2)) click 1; }
# expect KEYS... REPORT: sends the keys (or "button X Y" clicks there), then waits for exactly that report, about the song on show.
expect_report() {
    local report=${*: -1} keys=("${@:1:$#-1}") latest
    latest=$(shown_sid)
    [[ -n $latest ]] && shown=$latest
    curl -fsS -X DELETE "$url/__station/requests" >/dev/null
    if [[ ${keys[0]} == double-click ]]; then
        xdotool mousemove $((px + 9 + 100)) $((py + 7 + 100)) click --repeat 2 --delay 80 1
    elif [[ ${keys[0]} == button ]]; then
        click_panel "${keys[1]}" "${keys[2]}"
    else
        xdotool key "${keys[@]}"
    fi
    reported() { [[ $(reports) == "$report" ]]; }
    until_true 10 reported || fail "${keys[*]}: the station heard '$(reports)', not '$report'"
    [[ $(reported_sids) == "$shown" ]] || fail "${keys[*]}: reported $(reported_sids), shown $shown"
}
expect_report f r
expect_report double-click u
expect_report s s
until_true 20 has_picture_request || fail "no picture was asked for after the skip"
# A trash bans the song and skips it.
expect_report d "b s"

until_true 20 has_picture_request || fail "no picture was asked for after the trash"

# The buttons under the artwork, at the centres of their rects.
expect_report button 34 17 r
expect_report button 34 17 u
expect_report button 168 16 s
until_true 20 has_picture_request || fail "no picture was asked for after the next button"
expect_report button 78 17 "b s"
until_true 20 has_picture_request || fail "no picture was asked for after the trash button"
mpris() {
    gdbus call --session --dest org.mpris.MediaPlayer2.orvella --object-path /org/mpris/MediaPlayer2 \
        --method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player "$1"
}
status_is() { [[ $(mpris PlaybackStatus) == *"'$1'"* ]]; }
until_true 10 status_is Playing || fail "not playing before the play/pause button: $(mpris PlaybackStatus)"
click_panel 123 16
until_true 5 status_is Paused || fail "the play/pause button did not pause: $(mpris PlaybackStatus)"
click_panel 123 16
until_true 5 status_is Playing || fail "the play/pause button did not play: $(mpris PlaybackStatus)"

# The volume bar runs from x 25 to 177 of the panel, 43 points up; the output's stream follows.
# In the C locale: pactl translates its labels.
stream_volume() { LC_ALL=C pactl list sink-inputs | awk '/Volume:/ { print $3; exit }'; }
for end in "25 0" "177 65536"; do
    read -r x raw <<<"$end"
    click_panel "$x" 43
    volume_is() { [[ $(stream_volume) == "$raw" ]]; }
    until_true 5 volume_is || fail "a click at $x on the volume bar left the stream at $(stream_volume)"
done

# The channel browser: the banner's channel text opens it; the public category, its first
# sub-category and that one's second channel switch the station's channel.
channel_of_last_request() {
    requests | jq -r '[.[] | select(.path == "/j/mine/playlist") | .query | capture("channel=(?<c>[-0-9]+)").c] | last // empty'
}
curl -fsS -X DELETE "$url/__station/requests" >/dev/null
click_panel 30 200  # hovers nothing of the browser, gives the window the keyboard
xdotool mousemove $((px + 9 + 70)) $((py + 7 + 18)) click 1
sleep 0.8
for row in 2 0 1; do
    xdotool mousemove $((px + 9 + 100)) $((py + 7 + 35 + 27 * row + 13))
    sleep 0.2
    xdotool click 1
    sleep 0.8
done
switched() { [[ -n $(channel_of_last_request) ]]; }
until_true 10 switched || fail "choosing a channel in the browser asked the station for nothing"
before=$(channel_of_last_request)
# Choosing again from the top: the first sub-category's first channel, another one.
xdotool mousemove $((px + 9 + 70)) $((py + 7 + 18)) click 1
sleep 0.8
for row in 2 0 0; do
    xdotool mousemove $((px + 9 + 100)) $((py + 7 + 35 + 27 * row + 13))
    sleep 0.2
    xdotool click 1
    sleep 0.8
done
switched_again() { [[ $(channel_of_last_request) != "$before" ]]; }
until_true 10 switched_again || fail "a second channel from the browser did not reach the station ($before)"

# A wheel turn moves the volume, which the station never hears of.
curl -fsS -X DELETE "$url/__station/requests" >/dev/null
xdotool mousemove $((px + 9 + 100)) $((py + 7 + 100)) click 4 click 4 click 5
sleep 0.5
[[ -z $(reports) ]] || fail "scrolling reached the station: $(reports)"
echo "panel test passed"
