# Sourced by own-display and display-pool: starting a virtual display the way
# every display test expects it (the same screen as the Makefile's shared one).

# xvfb_start FILE: starts an Xvfb that picks a free display number itself and
# writes it to FILE once it accepts clients; its process id goes to xvfb_pid.
xvfb_start() {
    Xvfb -displayfd 3 -screen 0 1280x720x24 +extension RANDR -nolisten tcp -noreset 3>"$1" >/dev/null 2>&1 &
    xvfb_pid=$!
}

# xvfb_number FILE PID: prints the display number the server wrote to FILE,
# waiting up to 30 s for a loaded machine; fails if the server ends first.
xvfb_number() {
    for _ in $(seq 300); do
        if grep -q . "$1" 2>/dev/null; then
            head -n1 "$1"
            return 0
        fi
        if ! kill -0 "$2" 2>/dev/null; then
            echo "Xvfb ended before it took a display" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "Xvfb took no display within 30 s" >&2
    return 1
}

# xvfb_centre_pointer DISPLAY: puts the pointer back in the middle of the
# screen, where a new server has it, so a test never starts with its window
# under the pointer an earlier test on the same display left there.
xvfb_centre_pointer() {
    python3 - "$1" <<'PY'
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit("cannot open display " + sys.argv[1])
root = x11.XDefaultRootWindow(display)
x11.XWarpPointer(display, 0, root, 0, 0, 0, 0, x11.XDisplayWidth(display, 0) // 2, x11.XDisplayHeight(display, 0) // 2)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
PY
}
