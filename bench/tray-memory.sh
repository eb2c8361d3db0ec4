#!/usr/bin/env bash
# Memory and idle cost of vantix-bar, all in one run against one vantix-server --demo:
#   - resident memory (RSS, PSS) in the tray beside a minimal Qt program with one
#     QSystemTrayIcon and a QMenu (bench/TrayBaseline.cpp, compiled here), with their ratio
#     (goal: at most 1.2) and the idle cost of both over the same period;
#   - resident memory in the tray with the settings window never opened, after
#     opening it once, and of the same program in --print mode, with the ratios between them;
#   - whether the QML engine's modules are loaded before and after the window first opens;
#   - CPU time and wake-ups (context switches of all threads) over an idle period between two
#     refreshes, in the tray before and after the window was opened, and in --print mode.
#
#   bench/tray-memory.sh            BUILD=<build folder> (default build/release)
#
# IDLE (seconds of each idle period, default 60; the demo account refreshes every 300 s, so
# no refresh falls into it). SETTLE (default 45): seconds after start before the first
# measurement. Runs on a virtual display (Xvfb) with trayer as the tray host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
idle=${IDLE:-60}
settle=${SETTLE:-45}
bar=$build/bin/vantix-bar
server=$build/bin/vantix-server
for program in "$bar" "$server"; do
    [ -x "$program" ] || { echo "tray-memory: $program is missing; build first" >&2; exit 1; }
done
for tool in Xvfb trayer xdotool xwininfo xdpyinfo g++ pkg-config; do
    command -v "$tool" >/dev/null || { echo "tray-memory: needs $tool (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
    local limit=$(($1 * 10)); shift
    for ((i = 0; i < limit; i++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "tray-memory: timed out waiting for: $*" >&2
    return 1
}

number=87
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$number"
wait_for 10 xdpyinfo
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset VANTIX_APP_API_TOKEN WAYLAND_DISPLAY QT_QPA_PLATFORM
# A session bus of our own: the desktop's own panel must not be the tray the program finds.
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
vx=(env LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8)

trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

"${vx[@]}" "$server" --listen 127.0.0.1:0 --demo --database "sqlite://$work/vantix.db" \
    >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q "listening on" "$work/server.log"
export VANTIX_API_BASE_URL=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/server.log" | head -1)

kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/$3"; }
rss() { kib "$1" VmRSS status; }
pss() { awk '$1 == "Pss:" { print $2 }' "/proc/$1/smaps_rollup"; }
# CPU time (user + system) in clock ticks; context switches per thread ("tid name count").
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() {
    local task
    for task in /proc/"$1"/task/*; do
        printf '%s %s %s\n' "${task##*/}" "$(tr ' ' _ <"$task/comm")" \
            "$(awk '/ctxt_switches/ { n += $2 } END { print n }' "$task/status")"
    done 2>/dev/null
}
threads() { ls "/proc/$1/task" | wc -l; }
qml_loaded() {
    if grep -qE 'libqtquick2plugin|libqtquickcontrols2plugin|libqtquicktemplates2plugin' "/proc/$1/maps"; then
        echo yes
    else
        echo no
    fi
}
hz=$(getconf CLK_TCK)

# CPU use and wake-ups of the process over the idle period: the context switches of the threads
# alive at both ends, of threads started meanwhile, and which threads ended.
idle_cost() {
    local pid=$1 t0 t1
    switches "$pid" >"$work/before-$pid"
    t0=$(ticks "$pid")
    sleep "$idle"
    t1=$(ticks "$pid")
    switches "$pid" >"$work/after-$pid"
    awk -v dt=$((t1 - t0)) -v hz="$hz" -v idle="$idle" '
        NR == FNR { before[$1] = $3; name[$1] = $2; next }
        { if ($1 in before) { d = $3 - before[$1]; delete before[$1] } else { d = $3; started = started " " $2 }
          n += d; if (d > 0) woke = woke " " $2 "(" d ")" }
        END {
            for (t in before) ended = ended " " name[t]
            printf "%.3f%% CPU (%d ticks in %d s), %d context switches (%.2f per minute)", 100 * dt / hz / idle, dt, idle, n, n * 60 / idle
            if (woke != "") printf "; woke:%s", woke
            if (started != "") printf "; threads started:%s", started
            if (ended != "") printf "; threads ended:%s", ended
            printf "\n"
        }' "$work/before-$pid" "$work/after-$pid"
}

# The baseline, built with the same compiler settings as a release build.
g++ -std=c++20 -O2 -fPIC "$root/bench/TrayBaseline.cpp" -o "$work/tray-baseline" \
    $(pkg-config --cflags --libs Qt6Widgets)

tray_geometry() {
    local name=${1:-vantix-bar}
    xwininfo -root -tree | grep -A20 '"panel"' | grep "\"$name\": (\"$name\"" | head -1 |
        sed -n 's/.*  \([0-9]*\)x\([0-9]*\)+[-0-9]*+[-0-9]*  +\([-0-9]*\)+\([-0-9]*\)$/\3 \4 \1 \2/p' | grep .
}

echo "build: $build   idle period: ${idle} s   (demo refresh interval: 300 s)"

# The tray program and the baseline side by side.
"${vx[@]}" "$bar" >"$work/bar.log" 2>&1 &
tray=$!
pids+=("$tray")
"${vx[@]}" "$work/tray-baseline" >"$work/baseline.log" 2>&1 &
baseline=$!
pids+=("$baseline")
wait_for 15 tray_geometry
wait_for 15 tray_geometry tray-baseline
# Start-up, the update check and the first refresh, and their tails: the network stack's timers
# after the first requests, the server closing idle connections, pooled threads ending.
sleep "$settle"
tray_rss=$(rss "$tray"); tray_pss=$(pss "$tray"); tray_qml=$(qml_loaded "$tray")
base_rss=$(rss "$baseline"); base_pss=$(pss "$baseline")
echo "tray, window never opened:  RSS ${tray_rss} KiB, PSS ${tray_pss} KiB, threads $(threads "$tray"), QML modules loaded: $tray_qml"
echo "minimal QSystemTrayIcon:    RSS ${base_rss} KiB, PSS ${base_pss} KiB, threads $(threads "$baseline")"
awk -v t="$tray_rss" -v b="$base_rss" 'BEGIN {
    printf "ratio (RSS) tray/minimal: %.2f (goal: at most 1.20) %s\n", t / b, t / b <= 1.2 ? "met" : "NOT met" }'
idle_cost "$baseline" >"$work/baseline-idle" &
baseline_idle=$!
echo "  idle: $(idle_cost "$tray")"
wait "$baseline_idle"
echo "  idle of the minimal program: $(cat "$work/baseline-idle")"
kill "$baseline" 2>/dev/null || true
wait "$baseline" 2>/dev/null || true
sleep 1 # the panel closes the gap the baseline leaves

read -r x y w h < <(tray_geometry)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
sleep 1
xdotool key Down Return # "Settings…"
wait_for 10 sh -c "xdotool search --name '^VANTIX.app Settings$' | grep -q ."
sleep 3
open_rss=$(rss "$tray"); open_pss=$(pss "$tray"); open_qml=$(qml_loaded "$tray")
echo "tray, window opened once:   RSS ${open_rss} KiB, PSS ${open_pss} KiB, threads $(threads "$tray"), QML modules loaded: $open_qml"
echo "  idle with the window open: $(idle_cost "$tray")"

# The same program printing instead, in the same run.
"${vx[@]}" "$bar" --print >"$work/print.log" 2>&1 &
printer=$!
pids+=("$printer")
wait_for 15 grep -q . "$work/print.log"
sleep 2
print_rss=$(rss "$printer"); print_pss=$(pss "$printer")
echo "--print:                    RSS ${print_rss} KiB, PSS ${print_pss} KiB, threads $(threads "$printer"), QML modules loaded: $(qml_loaded "$printer")"
echo "  idle: $(idle_cost "$printer")"

awk -v t="$tray_rss" -v o="$open_rss" -v p="$print_rss" 'BEGIN {
    printf "ratios (RSS): tray/print %.2f, window-opened/tray %.2f, window-opened/print %.2f\n", t / p, o / t, o / p }'
[ "$tray_qml" = no ] && [ "$open_qml" = yes ] &&
    echo "QML engine: loaded only when the settings window first opened" ||
    echo "QML engine: NOT as expected (before: $tray_qml, after: $open_qml)"
