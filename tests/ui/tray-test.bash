#!/usr/bin/env bash
# The desktop application as a user meets it, on an X server of its own with a real XEmbed tray
# host, in a D-Bus session of its own, against the station:
#
#   tray-test.bash ORVELLA ORVELLA-STATION
#
# The tray icon appears; a click opens the main menu with the icon highlighted; choosing a channel
# there makes the station hear a playlist request for it; later launches hand their requests over
# (show or hide the panel) and leave; a right click opens the right menu, whose About opens the
# About box; Quit ends the program with status 0, the channel saved and no temporary audio file
# left.
set -euo pipefail
player=$1
station=$2

if [[ -z ${ORVELLA_TRAY_TEST_SESSION:-} ]]; then
    exec env ORVELLA_TRAY_TEST_SESSION=1 dbus-run-session -- "$0" "$@"
fi

source "$(dirname "$0")/../support/desktop-session.bash" "$station" 20

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >"$T/trayer.log" 2>&1 &
pids+=($!)
tray_up() { xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; }
until_true 20 tray_up || fail "trayer did not start"

"$player" >"$T/orvella.log" 2>&1 &
player_pid=$!
pids+=("$player_pid")

# The icon: Orvella's small window inside the tray's panel. Sets x, y (its centre).
find_icon() {
    local line
    line=$(xwininfo -root -tree | grep '("orvella" "Orvella")' |
        awk '{ split($0, a, /\) +/); print a[2] }' |
        awk '{ split($1, s, /[x+]/); if (s[1] <= 64 && s[2] <= 64) print $1, $2 }' | head -n1)
    [[ -n $line ]] || return 1
    local size=${line%% *} at=${line##* }
    local w=${size%%x*} rest=${size#*x}
    local h=${rest%%+*}
    at=${at#+}
    x=$((${at%%+*} + w / 2))
    y=$((${at##*+} + h / 2))
    icon_box="${w}x${h}+${at%%+*}+${at##*+}"
}
until_true 15 find_icon || fail "no tray icon appeared"
icon_picture() { import -window root -crop "$icon_box" rgb:- 2>/dev/null | md5sum; }
normal_picture=$(icon_picture)

# A popup menu: a visible Orvella window other than the icon and the panel (220 x 278).
# Sets open_size to its width x height.
menu_open() {
    local id size
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        size=$(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { print w "x" $2 }')
        if [[ $size != 220x278 && ${size#*x} -gt 40 ]]; then
            open_size=$size
            return 0
        fi
    done
    return 1
}
menu_closed() { ! menu_open; }
panel_visible() {
    local id
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        xwininfo -id "$id" | grep -q 'Width: 220' && return 0
    done
    return 1
}
panel_hidden() { ! panel_visible; }
# The icon may be in the tray a moment before it takes clicks.
open_menu() {
    local button=${1:-1} try
    for try in 1 2 3; do
        xdotool mousemove "$x" "$y" click "$button"
        until_true 3 menu_open && return 0
    done
    fail "a click on the icon opened no menu"
}

open_menu
[[ $(icon_picture) != "$normal_picture" ]] || fail "the icon is not highlighted while the menu is open"
# Play, Next, the two personal channels, the public channels, then the station's category.
xdotool key Down Down Down Down Down Down Right
sleep 0.3
xdotool key Down Return
until_true 5 menu_closed || fail "the menu stayed open after a channel was chosen"
channel_requested() {
    curl -fsS "$url/__station/requests" |
        jq -e 'any(.[]; .path == "/j/mine/playlist" and (.query | test("(^|&)channel=102(&|$)")))' \
            >/dev/null
}
until_true 10 channel_requested || fail "the station heard no playlist request for the channel"
icon_back() { [[ $(icon_picture) == "$normal_picture" ]]; }
until_true 5 icon_back || fail "the icon stayed highlighted after the menu closed"

# Later launches hand their requests to this one and leave.
until_true 5 panel_visible || fail "the panel window is not shown at launch"
"$player" --toggle-window || fail "orvella --toggle-window ended with status $?"
until_true 5 panel_hidden || fail "the panel stayed after a toggle handed over"
"$player" || fail "a second orvella ended with status $?"
until_true 5 panel_visible || fail "a second launch did not show the panel"

# A right click: the right menu, whose first item opens the About box.
open_menu 3
right_menu=$open_size
xdotool key Down Return
about_open() { menu_open && [[ $open_size != "$right_menu" ]]; }
until_true 5 about_open || fail "About Orvella opened nothing"
xdotool key Return
until_true 5 menu_closed || fail "the About box did not close"

open_menu
xdotool key Up Return
status=0
# Gone, or a zombie waiting for this script.
player_gone() {
    local state
    state=$(ps -o stat= -p "$player_pid") || return 0
    [[ $state == Z* ]]
}
until_true 15 player_gone || fail "Quit did not end the program"
wait "$player_pid" || status=$?
[[ $status == 0 ]] || fail "the program ended with status $status"
jq -e '.Channel == 102' "$XDG_CONFIG_HOME/orvella/preferences.json" >/dev/null ||
    fail "the channel was not saved: $(cat "$XDG_CONFIG_HOME/orvella/preferences.json")"
leftovers=$(find "$XDG_CACHE_HOME" -name 'orvella-*' 2>/dev/null | wc -l)
[[ $leftovers == 0 ]] || fail "$leftovers temporary audio files were left"
echo "tray test passed"
