#!/bin/bash
# Runs bench_portal in a private headless Wayland session: its own session
# bus, runtime folder, PipeWire and WirePlumber, sway on the headless backend
# (software rendering) with Xwayland for the painter, and the screen-cast
# portal (xdg-desktop-portal with the wlr backend, set to share the one output
# without asking). Nothing of it touches the machine's own session.
#
#   bench/portal/run.sh [bench_portal arguments]      e.g. --mode engine --seconds 60
#   BUILD=build SIZE=1920x1080 bench/portal/run.sh ...
#
# Needs the Debian packages sway, xwayland, xdg-desktop-portal,
# xdg-desktop-portal-wlr, pipewire, wireplumber and dbus; skips without them.
# sway refuses to run as root, and Xwayland lets only its own user in: run as
# root, the whole session runs as nobody.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = "--inside" ]; then
    shift
    run=$XDG_RUNTIME_DIR
    pids=()
    finish() {
        for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
        wait 2>/dev/null
    }
    trap finish EXIT
    waitfor() { # what, test...
        local what=$1
        shift
        for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
        echo "run.sh: $what did not come up; logs in $run" >&2
        exit 1
    }
    hasname() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
    }
    pipewire >"$run/pipewire.log" 2>&1 &
    pids+=($!)
    waitfor PipeWire test -S "$run/pipewire-0"
    wireplumber >"$run/wireplumber.log" 2>&1 &
    pids+=($!)

    cat >"$run/sway.conf" <<EOF
output HEADLESS-1 resolution ${SIZE:-1920x1080} position 0 0
xwayland enable
exec env >"$run/sway.env.part" && mv "$run/sway.env.part" "$run/sway.env"
EOF
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        sway -c "$run/sway.conf" >"$run/sway.log" 2>&1 &
    pids+=($!)
    waitfor sway test -s "$run/sway.env"
    WAYLAND_DISPLAY=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$run/sway.env")
    DISPLAY=$(sed -n 's/^DISPLAY=//p' "$run/sway.env")
    export WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland

    mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
    cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
output_name=HEADLESS-1
chooser_type=none
EOF
    # The software renderer has no DMA-BUF: the wlr portal gets the
    # compositor through a proxy that lets it take shared-memory frames.
    python3 "$here/screencopy_shm_proxy.py" "$run/wayland-portal" "$run/$WAYLAND_DISPLAY" &
    pids+=($!)
    waitfor "the screencopy proxy" test -S "$run/wayland-portal"
    WAYLAND_DISPLAY=$run/wayland-portal /usr/libexec/xdg-desktop-portal-wlr -l INFO >"$run/portal-wlr.log" 2>&1 &
    pids+=($!)
    waitfor "the wlr portal" hasname org.freedesktop.impl.portal.desktop.wlr
    /usr/libexec/xdg-desktop-portal -r >"$run/portal.log" 2>&1 &
    pids+=($!)
    waitfor "the portal" hasname org.freedesktop.portal.Desktop

    "$BENCH" "$@"
    exit $?
fi

missing=()
for tool in sway Xwayland pipewire wireplumber dbus-run-session dbus-send setpriv \
    /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: missing ${missing[*]}"
    echo "  apt-get install sway xwayland xdg-desktop-portal xdg-desktop-portal-wlr pipewire wireplumber dbus"
    exit 0
fi
BENCH=${BENCH:-$root/${BUILD:-build}/bench/portal/bench_portal}
if [ ! -x "$BENCH" ]; then
    echo "no $BENCH: build the bench_portal target first" >&2
    exit 1
fi
session=$(mktemp -d /tmp/veylis-portal-bench.XXXXXX)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/run" "$session/home/.config"
chmod 700 "$session/run"
asuser=()
if [ "$(id -u)" = 0 ]; then
    chown -R 65534:65534 "$session"
    asuser=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
export XDG_RUNTIME_DIR=$session/run HOME=$session/home XDG_CONFIG_HOME=$session/home/.config BENCH
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY
"${asuser[@]}" dbus-run-session -- "$0" --inside "$@"
status=$?
[ -n "${KEEP_LOGS:-}" ] && cp "$session"/run/*.log "$KEEP_LOGS"/ 2>/dev/null
exit $status
