# The preferences window, opened from the main menu's "Preferences..." item, on each tab:
#
#   prefs-general.png    the General tab
#   prefs-controls.png   the Controls tab
#   prefs-captcha.png    the Douban tab's sign-in form, filled in, with its captcha
#   prefs-failure.png    the sheet a wrong captcha brings
#   prefs-douban.png     the Douban tab signed in

# The preferences window's id and geometry (W H X Y) in prefs_id and prefs_geometry.
prefs_window() {
    local id
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        case $(xdotool getwindowname "$id" 2>/dev/null) in
            General | Controls | Douban) ;;
            *) continue ;;
        esac
        prefs_id=$id
        prefs_geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 }
            /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
            END { print w, h, x, y }')
        return 0
    done
    return 1
}
prefs_titled() { prefs_window && [[ $(xdotool getwindowname "$prefs_id") == "$1" ]]; }
# Saves the preferences window with a margin of the backdrop around it.
shoot_prefs() {
    prefs_window || { say "the preferences window is gone"; exit 1; }
    popup_geometry=$prefs_geometry
    shoot_dialog "$1"
}
# The sheet over the preferences window.
sheet_open() {
    local id
    for id in $(xdotool search --onlyvisible --classname orvella 2>/dev/null); do
        [[ $(xdotool getwindowname "$id" 2>/dev/null) == "Douban Account" ]] || continue
        sheet_id=$id
        return 0
    done
    return 1
}
captcha_shown() {
    curl -fsS "$station_url/__station/requests" |
        jq -r '[.[] | select(.path == "/misc/captcha")] | last | .query // empty' |
        sed -n 's/.*[?&]*id=\([^&]*\).*/\1/p'
}
captcha_count() {
    curl -fsS "$station_url/__station/requests" | jq '[.[] | select(.path == "/misc/captcha")] | length'
}
captcha_solution() {
    local id
    id=$(captcha_shown)
    [[ -n $id ]] || return 1
    # The id as it went in the query, percent-encoded.
    id=$(printf '%b' "${id//%/\\x}")
    curl -fsS "$station_url/__station/state" | jq -r --arg id "$id" '.captchas[$id] // empty'
}

open_popup 1
xdotool key Up Up Return
until_true 5 prefs_titled General || { say "Preferences... opened no window"; exit 1; }
sleep 0.5
shoot_prefs prefs-general.png

xdotool windowfocus --sync "$prefs_id" 2>/dev/null || true
xdotool key --window "$prefs_id" alt+2
until_true 5 prefs_titled Controls || { say "the Controls tab did not open"; exit 1; }
sleep 0.6
# Past the two switches to the first shortcut field, and a combination recorded there.
xdotool key Tab Tab Tab ctrl+alt+b
sleep 0.3
shoot_prefs prefs-controls.png
# Out of the shortcut field, which would take Alt+3 as a combination.
xdotool key Escape
sleep 0.2

xdotool key --window "$prefs_id" alt+3
until_true 5 prefs_titled Douban || { say "the Douban tab did not open"; exit 1; }
until_true 5 captcha_solution >/dev/null || say "no captcha arrived"
sleep 0.8
# The e-mail field has the cursor; a wrong captcha first.
xdotool type --delay 20 'listener@example.com'
xdotool key Tab
xdotool type --delay 20 'orvella'
xdotool key Tab
xdotool type --delay 20 '00000'
sleep 0.3
shoot_prefs prefs-captcha.png

captchas_before=$(captcha_count)
xdotool key Return
until_true 5 sheet_open || { say "a wrong captcha showed no sheet"; exit 1; }
sleep 0.6
# The window and its sheet together.
prefs_window
read -r w h px py <<<"$prefs_geometry"
sheet_geometry=$(xwininfo -id "$sheet_id" | awk '/Absolute upper-left X/ { x = $4 }
    /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { print w, h, x, y }')
read -r sw sh sx sy <<<"$sheet_geometry"
left=$((px < sx ? px : sx)) top=$((py < sy ? py : sy))
right=$((px + w > sx + sw ? px + w : sx + sw)) bottom=$((py + h > sy + sh ? py + h : sy + sh))
popup_geometry="$((right - left)) $((bottom - top)) $left $top"
shoot_dialog prefs-failure.png

# A click on the sheet gives it the keyboard; Return is its default button, "Try Again".
xdotool mousemove "$((sx + 16))" "$((sy + 16))" click 1
sleep 0.3
xdotool key Return
sheet_closed() { ! sheet_open; }
until_true 5 sheet_closed || { say "the sheet did not close"; exit 1; }
new_captcha() { (($(captcha_count) > captchas_before)) && [[ -n $(captcha_solution) ]]; }
until_true 5 new_captcha || say "no new captcha arrived"
sleep 0.5
xdotool windowfocus --sync "$prefs_id" 2>/dev/null || true
# The cursor is back in the e-mail field: on to the captcha field.
xdotool key Tab Tab
xdotool type --delay 20 "$(captcha_solution)"
xdotool key Return
signed_in() { [[ -n $(jq -r '.MagicCookies // empty' "$XDG_CONFIG_HOME/orvella/preferences.json" 2>/dev/null) ]]; }
until_true 10 signed_in || say "the sign-in did not go through"
sleep 1
shoot_prefs prefs-douban.png
