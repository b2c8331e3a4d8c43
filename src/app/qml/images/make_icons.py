#!/usr/bin/env python3
"""Writes the window's icons as small SVG files next to this script.

Every button icon comes in the four state variants the image buttons ask for
(no suffix, "-hover", "-press", "-disable"); plain pictures come once. Run it
again after changing a drawing: python3 make_icons.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Buttons on the dark bar and on the light list use different ink.
ON_DARK = {"": "#C0C0C0", "-hover": "#FFFFFF", "-press": "#62CDC3", "-disable": "#4D4D4D"}
# The header's buttons stand on the teal band.
ON_TEAL = {"": "#FFFFFF", "-hover": "#333333", "-press": "#202020", "-disable": "#62CDC3"}
ON_LIGHT = {"": "#808080", "-hover": "#333333", "-press": "#20B8AB", "-disable": "#C0C0C0"}


def svg(size, body):
    w, h = size
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>\n'
            % (w, h, w, h, body))


def stroke(c, width=2.5):
    return 'fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"' % (c, width)


# 40 x 40 drawings, each a function of the ink colour.
def discovery(c):
    return ('<circle cx="20" cy="24" r="3" fill="%s"/>' % c +
            '<path d="M13 17a10 10 0 0 1 14 0M9 13a16 16 0 0 1 22 0" %s/>' % stroke(c))


def fav(c):
    return ('<path d="M20 9l3.3 7 7.5.8-5.6 5.1 1.6 7.4L20 25.5l-6.8 3.8 1.6-7.4-5.6-5.1 7.5-.8z" %s/>'
            % stroke(c, 2))


def fav_filled(c):
    return ('<path d="M20 9l3.3 7 7.5.8-5.6 5.1 1.6 7.4L20 25.5l-6.8 3.8 1.6-7.4-5.6-5.1 7.5-.8z" fill="%s" %s/>'
            % (c, 'stroke="%s" stroke-width="2" stroke-linejoin="round"' % c))


def refresh(c):
    return ('<path d="M28 20a8 8 0 1 1-2.4-5.7" %s/>' % stroke(c) +
            '<path d="M27 9v6h-6" %s/>' % stroke(c))


def find(c):
    return '<circle cx="18" cy="18" r="7" %s/><path d="M23 23l6 6" %s/>' % (stroke(c), stroke(c, 3))


def collapse(c):
    return '<path d="M12 23l8-7 8 7" %s/>' % stroke(c, 3)


def expand(c):
    return '<path d="M12 17l8 7 8-7" %s/>' % stroke(c, 3)


def layoutctr(c):
    return ('<rect x="9" y="11" width="22" height="16" rx="2" %s/>' % stroke(c, 2) +
            '<path d="M20 11v16M9 19h22" %s/>' % stroke(c, 1.5))


def split(quarter):
    def draw(c):
        body = '<rect x="9" y="11" width="22" height="16" rx="2" %s/>' % stroke(c, 2)
        cells = {"tl": (9, 11), "tr": (20, 11), "bl": (9, 19), "br": (20, 19)}
        if quarter == "full":
            body += '<rect x="12" y="14" width="16" height="10" fill="%s"/>' % c
        else:
            x, y = cells[quarter]
            body += '<rect x="%d" y="%d" width="11" height="8" fill="%s"/>' % (x, y, c)
        return body
    return draw


def speaker(c):
    return '<path d="M10 17h5l6-5v16l-6-5h-5z" fill="%s"/>' % c


def mute(c):
    return speaker(c) + '<path d="M25 15.5a6 6 0 0 1 0 9M28 12.5a10 10 0 0 1 0 15" %s/>' % stroke(c, 2)


def unmute(c):
    return speaker(c) + '<path d="M25 16l6 8M31 16l-6 8" %s/>' % stroke(c, 2.5)


def play(c):
    return '<path d="M15 11l14 9-14 9z" fill="%s"/>' % c


def pause(c):
    return '<rect x="13" y="11" width="5" height="18" fill="%s"/><rect x="22" y="11" width="5" height="18" fill="%s"/>' % (c, c)


def stop(c):
    return '<rect x="12" y="12" width="16" height="16" rx="1.5" fill="%s"/>' % c


def disconnect(c):
    return ('<circle cx="20" cy="20" r="12" fill="%s"/>' % c +
            '<path d="M15 15l10 10M25 15l-10 10" %s/>' % stroke("#FFFFFF", 3))


def device_menu(c):
    return ''.join('<circle cx="%d" cy="20" r="2.5" fill="%s"/>' % (x, c) for x in (12, 20, 28))


def menu(c):
    return '<path d="M8 10h14M8 15h14M8 20h14" %s/>' % stroke(c, 2.2)


def clear_text(c):
    return ('<circle cx="8" cy="8" r="7" fill="%s"/>' % c +
            '<path d="M5.5 5.5l5 5M10.5 5.5l-5 5" %s/>' % stroke("#FFFFFF", 1.6))


def nav_pre(c):
    return '<path d="M34 18l-10 12 10 12" %s/>' % stroke(c, 4)


def nav_next(c):
    return '<path d="M26 18l10 12-10 12" %s/>' % stroke(c, 4)


def nav_done(c):
    return '<path d="M18 31l8 8 16-18" %s/>' % stroke(c, 4)


BUTTONS = [
    ("MainPanel/Search/nav_btn_discovery", discovery, ON_DARK, (40, 40)),
    ("MainPanel/Search/nav_btn_fav", fav, ON_DARK, (40, 40)),
    ("MainPanel/Search/nav_btn_refresh", refresh, ON_DARK, (40, 40)),
    ("MainPanel/Search/nav_btn_find", find, ON_DARK, (40, 40)),
    ("MainPanel/Search/nav_btn_collapse", collapse, ON_DARK, (40, 40)),
    ("MainPanel/Search/nav_btn_expand", expand, ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_layoutctr", layoutctr, ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_split_full", split("full"), ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_split_tl", split("tl"), ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_split_tr", split("tr"), ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_split_bl", split("bl"), ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_split_br", split("br"), ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_mute", mute, ON_DARK, (40, 40)),
    ("MainPanel/Screen/btn_unmute", unmute, ON_DARK, (40, 40)),
    ("MainPanel/btn_play", play, ON_DARK, (40, 40)),
    ("MainPanel/btn_pause", pause, ON_DARK, (40, 40)),
    ("MainPanel/btn_stop", stop, ON_DARK, (40, 40)),
    ("MainPanel/List/btn_device_menu", device_menu, ON_LIGHT, (40, 40)),
    ("MainPanel/List/btn_fav", fav, ON_LIGHT, (40, 40)),
    ("MainPanel/List/btn_unfav", fav_filled, {k: "#20B8AB" if k != "-disable" else "#C0C0C0" for k in ON_LIGHT}, (40, 40)),
    ("MainPanel/btn_clear_text", clear_text, ON_LIGHT, (16, 16)),
    ("MainPanel/btn_menu", menu, ON_TEAL, (30, 30)),
    ("Preference/nav_btn_pre", nav_pre, ON_DARK, (60, 60)),
    ("Preference/nav_btn_next", nav_next, ON_DARK, (60, 60)),
    ("Preference/nav_btn_done", nav_done, ON_DARK, (60, 60)),
]


def device(kind):
    def draw(c):
        shapes = {
            "android": '<rect x="13" y="8" width="14" height="24" rx="2.5" %s/><path d="M18 28h4" %s/>',
            "mac-ios": '<rect x="8" y="10" width="24" height="16" rx="2" %s/><path d="M5 30h30" %s/>',
            "windows": '<rect x="8" y="10" width="24" height="16" rx="1" %s/><path d="M16 31h8M20 26v5" %s/>',
            "projector": '<rect x="7" y="14" width="26" height="12" rx="3" %s/><circle cx="14" cy="20" r="3" %s/>',
            "sharp_tv": '<rect x="6" y="9" width="28" height="18" rx="1" %s/><path d="M14 31h12" %s/>',
            "tv": '<rect x="6" y="10" width="28" height="18" rx="3" %s/><path d="M15 6l5 4 5-4" %s/>',
            "wireless_device": '<rect x="8" y="14" width="24" height="14" rx="2" %s/><path d="M14 10a9 9 0 0 1 12 0" %s/>',
            "manual": '<rect x="7" y="13" width="26" height="14" rx="2" %s/><path d="M11 20h10" %s/>',
        }
        return shapes[kind] % (stroke(c, 2), stroke(c, 2))
    return draw


def connected(c):
    return ('<circle cx="20" cy="20" r="12" fill="%s"/>' % c +
            '<path d="M14 20l4 4 8-8" %s/>' % stroke("#FFFFFF", 3))


PICTURES = [("DeviceIcon/ico_" + k, device(k), "#808080", (40, 40))
            for k in ("android", "mac-ios", "windows", "projector", "sharp_tv", "tv", "wireless_device", "manual")]
PICTURES += [
    ("DeviceIcon/ico_connected", connected, "#20B8AB", (40, 40)),
    ("MainPanel/List/btn_disconnect-hover", disconnect, "#E05A4F", (40, 40)),
    ("MainPanel/Search/nav_highlight", lambda c: '<rect x="0" y="0" width="40" height="3" fill="%s"/>' % c,
     "#20B8AB", (40, 3)),
    ("MainPanel/logo", lambda c: ('<rect x="6" y="10" width="30" height="20" rx="3" %s/>' % stroke(c, 3) +
                                  '<path d="M15 36h12M21 30v6" %s/>' % stroke(c, 3) +
                                  '<path d="M38 13a10 10 0 0 1 0 14M43 9a16 16 0 0 1 0 22" %s/>' % stroke(c, 3)),
     "#FFFFFF", (48, 40)),
]


def launch(step):
    def draw(c):
        body = '<rect x="60" y="70" width="280" height="180" rx="10" %s/>' % stroke(c, 6)
        body += '<path d="M170 300h60M200 250v50" %s/>' % stroke(c, 6)
        if step >= 2:
            body += '<path d="M130 160h140M230 120l40 40-40 40" %s/>' % stroke(c, 8)
        if step >= 4:
            body += '<circle cx="200" cy="160" r="40" %s/><path d="M182 160l12 12 24-24" %s/>' % (stroke(c, 6),
                                                                                              stroke(c, 6))
        return body
    return draw


PICTURES += [("Preference/launch_pic-%d" % n, launch(n), "#FFFFFF", (400, 360)) for n in (1, 2, 4)]


def split_menu(name, quarter):
    def draw(c):
        body = '<rect x="2" y="3" width="16" height="12" rx="1.5" %s/>' % stroke(c, 1.5)
        cells = {"tl": (2, 3), "tr": (10, 3), "bl": (2, 9), "br": (10, 9)}
        if quarter in cells:
            x, y = cells[quarter]
            body += '<rect x="%d" y="%d" width="8" height="6" fill="%s"/>' % (x, y, c)
        elif quarter == "full":
            body += '<rect x="4" y="5" width="12" height="8" fill="%s"/>' % c
        elif quarter == "auto":
            body += '<path d="M10 3v12M2 9h16" %s/>' % stroke(c, 1.5)
        else:
            body += '<path d="M5 6l-2-2M15 6l2-2M5 12l-2 2M15 12l2 2" %s/>' % stroke(c, 1.5)
        return body
    return draw


MENU = [("ico_split_" + q, q) for q in ("tl", "tr", "bl", "br", "full")] + [("ico_autolayout", "auto"),
                                                                            ("ico_fullscreen", "fullscreen")]


def write(path, text):
    full = os.path.join(HERE, path + ".svg")
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def main():
    for path, draw, inks, size in BUTTONS:
        for suffix, ink in inks.items():
            write(path + suffix, svg(size, draw(ink)))
    for path, draw, ink, size in PICTURES:
        write(path, svg(size, draw(ink)))
    for name, quarter in MENU:
        write("MainPanel/Screen/split_menu/" + name, svg((20, 18), split_menu(name, quarter)("#333333")))
        write("MainPanel/Screen/split_menu/" + name + "-w", svg((20, 18), split_menu(name, quarter)("#FFFFFF")))


if __name__ == "__main__":
    main()
