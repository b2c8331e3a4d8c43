#!/usr/bin/env python3
"""Writes the moderator window's icons as small SVG files under ClientModeration/.

Uses the drawing helpers of make_icons.py; buttons again come in the four
state variants. Run it again after changing a drawing:
python3 make_moderation_icons.py
"""
import sys

sys.dont_write_bytecode = True
from make_icons import svg, stroke, write  # noqa: E402

# The title bar is blue, the tool bar dark, the tile controls sit on a dark veil.
ON_BLUE = {"": "#FFFFFF", "-hover": "#202020", "-press": "#333333", "-disable": "#62CDC3"}
ON_DARK = {"": "#F3F3F3", "-hover": "#62CDC3", "-press": "#20B8AB", "-disable": "#808080"}


def close(c):
    return '<path d="M6 6l8 8M14 6l-8 8" %s/>' % stroke(c, 2)


def minimize(c):
    return '<path d="M5 14h10" %s/>' % stroke(c, 2)


def fullscreen(c):
    return '<rect x="5" y="5" width="10" height="10" rx="1" %s/>' % stroke(c, 1.8)


def exit_fullscreen(c):
    return ('<rect x="4" y="8" width="8" height="8" rx="1" %s/>' % stroke(c, 1.6) +
            '<path d="M8 5h7v7" %s/>' % stroke(c, 1.6))


def info(c):
    return ('<circle cx="10" cy="10" r="8" %s/>' % stroke(c, 1.6) +
            '<circle cx="10" cy="6" r="1.2" fill="%s"/><path d="M10 9v6" %s/>' % (c, stroke(c, 1.8)))


def play(c):
    return ('<circle cx="24" cy="24" r="21" %s/>' % stroke(c, 2.5) +
            '<path d="M19 14l15 10-15 10z" fill="%s"/>' % c)


def stop(c):
    return ('<circle cx="24" cy="24" r="21" %s/>' % stroke(c, 2.5) +
            '<rect x="16" y="16" width="16" height="16" rx="1.5" fill="%s"/>' % c)


def auto(c):
    # Equal share: the screen split in four.
    return ('<circle cx="24" cy="24" r="21" %s/>' % stroke(c, 2.5) +
            '<rect x="13" y="16" width="22" height="16" rx="1.5" %s/>' % stroke(c, 2) +
            '<path d="M24 16v16M13 24h22" %s/>' % stroke(c, 1.5))


def full(c):
    # Maximise: arrows out to the corners.
    return ('<circle cx="24" cy="24" r="21" %s/>' % stroke(c, 2.5) +
            '<path d="M14 20v-6h6M34 20v-6h-6M14 28v6h6M34 28v6h-6" %s/>' % stroke(c, 2.2))


BUTTONS = [
    ("window_btn_mac_close", close, ON_BLUE, (20, 20)),
    ("window_btn_mac_minimize", minimize, ON_BLUE, (20, 20)),
    ("window_btn_mac_fullscreen", fullscreen, ON_BLUE, (20, 20)),
    ("window_btn_mac_exit_fullscreen", exit_fullscreen, ON_BLUE, (20, 20)),
    ("window_btn_win_close", close, ON_BLUE, (20, 20)),
    ("window_btn_win_minimize", minimize, ON_BLUE, (20, 20)),
    ("window_btn_win_fullscreen", fullscreen, ON_BLUE, (20, 20)),
    ("window_btn_win_exit_fullscreen", exit_fullscreen, ON_BLUE, (20, 20)),
    ("btn_nav_info", info, ON_DARK, (20, 20)),
    ("btn_mdr_play", play, ON_DARK, (48, 48)),
    ("btn_mdr_stop", stop, ON_DARK, (48, 48)),
    ("btn_mdr_auto", auto, ON_DARK, (48, 48)),
    ("btn_mdr_full", full, ON_DARK, (48, 48)),
]


# Placeholders under the live picture: a plain drawing of the participant's
# kind of device on the tile's grey, 192 x 108.
def placeholder(kind):
    def draw(c):
        body = '<rect width="192" height="108" fill="#4B545B"/>'
        s = stroke(c, 3)
        shapes = {
            "win": '<rect x="66" y="28" width="60" height="40" rx="2" %s/><path d="M86 82h20M96 68v14" %s/>',
            "mac": '<rect x="70" y="30" width="52" height="34" rx="3" %s/><path d="M60 74h72" %s/>',
            "android": '<rect x="82" y="22" width="28" height="64" rx="5" %s/><path d="M92 78h8" %s/>',
            "ios": '<rect x="74" y="24" width="44" height="60" rx="5" %s/><circle cx="96" cy="76" r="2" %s/>',
            "airplay": '<rect x="62" y="24" width="68" height="42" rx="3" %s/><path d="M84 84l12-14 12 14z" %s/>',
            "chromecast": ('<rect x="62" y="24" width="68" height="48" rx="3" %s/>'
                           '<path d="M70 84a12 12 0 0 0-12-12M76 84a18 18 0 0 0-18-18" %s/>'),
            "generic": '<rect x="62" y="26" width="68" height="44" rx="3" %s/><path d="M84 82h24" %s/>',
        }
        return body + shapes[kind] % (s, s)
    return draw


PICTURES = [("img_mdr_thum_" + k, placeholder(k)) for k in ("win", "mac", "android", "ios", "airplay", "chromecast")]
PICTURES += [("img_mdr_thumbnail", placeholder("generic"))]


def main():
    for path, draw, inks, size in BUTTONS:
        for suffix, ink in inks.items():
            write("ClientModeration/" + path + suffix, svg(size, draw(ink)))
    for path, draw in PICTURES:
        write("ClientModeration/" + path, svg((192, 108), draw("#C0C0C0")))


if __name__ == "__main__":
    main()
