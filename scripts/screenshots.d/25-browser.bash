# The channel browser over the panel's artwork (sourced by scripts/screenshots):
#
#   browser-root.png      opened by a click on the banner's channel text: the categories
#   browser-category.png  the sub-categories of the public category
#   browser-channels.png  the channels of its first sub-category, the playing one with its wave
#   browser-hover.png     the pointer over a row of those channels
#
# Whatever scale the session left the panel at (its window is 220 × 278 points with the
# 202 × 263 panel inset by 9 and 7), the pictures are taken at that scale.

# The panel's window: browser_scale (1 or 2) and browser_at (its top-left corner), or nothing.
browser_panel() {
    local id w h px py
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        read -r w h px py < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 }
            /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
            END { print w, h, x, y }')
        if ((w == 220 && h == 278)); then
            browser_scale=1
        elif ((w == 440 && h == 556)); then
            browser_scale=2
        else
            continue
        fi
        browser_at="$px $py"
        return 0
    done
    return 1
}
# Clicks a point of the panel, given in points from its top left.
browser_click() {
    local px py
    read -r px py <<<"$browser_at"
    xdotool mousemove "$((px + (9 + $1) * browser_scale))" "$((py + (7 + $2) * browser_scale))"
    sleep 0.2
    xdotool click 1
}
# The middle of row $1 of the level on show: the browser starts 35 points below the panel's top.
browser_row() { browser_click 100 "$((35 + 27 * $1 + 13))"; }
# Out of the window in one jump, so no row on the way is hovered.
browser_pointer_away() { xdotool mousemove 5 795; }
shoot_browser() {
    local px py margin=$((16 * browser_scale))
    read -r px py <<<"$browser_at"
    import -window root -crop "$((220 * browser_scale + 2 * margin))x$((278 * browser_scale + 2 * margin))+$((px - margin))+$((py - margin))" \
        +repage "$out/$1"
    say "saved $out/$1"
}

if ! browser_panel; then
    "$player" --toggle-window 2>/dev/null
    until_true 5 browser_panel || { say "the panel did not show for the browser"; exit 1; }
fi
browser_pointer_away
sleep 1

# The banner's main channel text lies at x 56..105 of the panel, in its top 36 points.
browser_click 70 18
browser_pointer_away
sleep 0.8
shoot_browser browser-root.png

browser_row 2
browser_pointer_away
sleep 0.8
shoot_browser browser-category.png

browser_row 0
browser_pointer_away
sleep 0.8
shoot_browser browser-channels.png

read -r px py <<<"$browser_at"
xdotool mousemove "$((px + (9 + 100) * browser_scale))" "$((py + (7 + 35 + 27 * 3 + 13) * browser_scale))"
sleep 0.2
xdotool mousemove_relative 1 0
sleep 0.6
shoot_browser browser-hover.png

# Escape walks back to the categories and closes the browser.
xdotool key Escape Escape Escape Escape
sleep 0.6
browser_pointer_away
