#!/usr/bin/env python3
"""Writes the launcher's artwork as SVG files into Skin/art/.

The SVG files are the sources the build renders (rsvg-convert) into the pictures of the
resource pack; they can be edited by hand or regenerated with this script. Texts are
written as outlines (outline.py), so the build needs no particular font.

Needs python3-fonttools and the fonts named in outline.py (fonts-wqy-microhei,
fonts-dejavu-core). Run: python3 Skin/tools/make_art.py
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from outline import LATIN_FONT, text_path, text_width  # noqa: E402

ART = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "art")

# One palette for every picture: deep night blue, a cyan glow, a violet nebula.
NIGHT0 = "#040817"
NIGHT1 = "#0a1433"
NIGHT2 = "#12244d"
LINE = "#2b5c99"
CYAN = "#4fd8ff"
CYAN_SOFT = "#8fe6ff"
VIOLET = "#8a6bff"
LABEL = "#cfe9ff"
RED = "#e0405c"


def svg(name, w, h, body, defs=""):
    text = (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
        f'viewBox="0 0 {w} {h}">\n'
        f"<defs>\n{defs}</defs>\n{body}</svg>\n"
    )
    with open(os.path.join(ART, name + ".svg"), "w", encoding="utf-8") as f:
        f.write(text)


def glow_filter(fid, blur, strength=1):
    merges = "".join('<feMergeNode in="b"/>' for _ in range(strength))
    return (
        f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
        f'<feGaussianBlur in="SourceGraphic" stdDeviation="{blur}" result="b"/>'
        f'<feMerge>{merges}<feMergeNode in="SourceGraphic"/></feMerge></filter>\n'
    )


def blur_filter(fid, blur):
    return (
        f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
        f'<feGaussianBlur stdDeviation="{blur}"/></filter>\n'
    )


def stars(seed, count, x0, y0, x1, y1, bright=1.0):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        x = rng.uniform(x0, x1)
        y = rng.uniform(y0, y1)
        r = rng.choice([0.5, 0.6, 0.7, 0.8, 0.9, 1.1, 1.4])
        o = min(1.0, rng.uniform(0.25, 0.95) * bright)
        c = rng.choice(["#ffffff", "#ffffff", "#cfe8ff", "#bfd0ff", "#ffe9c4"])
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{c}" opacity="{o:.2f}"/>')
    # A few bright stars with a small cross of light.
    for _ in range(max(1, count // 40)):
        x = rng.uniform(x0 + 10, x1 - 10)
        y = rng.uniform(y0 + 10, y1 - 10)
        out.append(
            f'<g opacity="0.9"><circle cx="{x:.1f}" cy="{y:.1f}" r="1.6" fill="#ffffff"/>'
            f'<path d="M{x - 6:.1f} {y:.1f}H{x + 6:.1f}M{x:.1f} {y - 6:.1f}V{y + 6:.1f}" '
            f'stroke="#bfefff" stroke-width="0.6" opacity="0.7"/></g>'
        )
    return "\n".join(out) + "\n"


def text(s, x, y, size, fill, anchor="start", font=None, extra="", spacing=0.0):
    kw = {"anchor": anchor, "spacing": spacing}
    if font:
        kw["font"] = font
    d = text_path(s, x, y, size, **kw)
    return f'<path d="{d}" fill="{fill}" {extra}/>\n'


def planet_ring_icon(cx, cy, r, stroke=CYAN, fill="url(#iconPlanet)"):
    """A small ringed planet, the game's emblem."""
    return (
        f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"/>'
        f'<ellipse cx="{cx}" cy="{cy}" rx="{r * 1.75:.2f}" ry="{r * 0.5:.2f}" fill="none" '
        f'stroke="{stroke}" stroke-width="{max(1.0, r / 6):.2f}" '
        f'transform="rotate(-18 {cx} {cy})"/>\n'
    )


ICON_PLANET = (
    '<radialGradient id="iconPlanet" cx="35%" cy="30%" r="75%">'
    '<stop offset="0" stop-color="#bff3ff"/><stop offset="0.45" stop-color="#3aa6e8"/>'
    '<stop offset="1" stop-color="#1b2a78"/></radialGradient>\n'
)


# --------------------------------------------------------------------------------------
# Main window background, 980 x 650. The browser pane covers (290, 150)-(910, 500); the
# buttons sit at: min (883, 62), close (911, 59), link buttons at y 86-88 with x 312,
# 414, 693, 795 (96 wide). Outside the chamfered panel the picture is transparent.

PANEL = (
    "M44 50H492L514 16H686L708 50H936L956 70V582L936 602H44L24 582V70Z"
)


def main_background():
    defs = (
        '<linearGradient id="panelFill" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{NIGHT2}"/><stop offset="0.22" stop-color="{NIGHT1}"/>'
        f'<stop offset="1" stop-color="{NIGHT0}"/></linearGradient>\n'
        '<radialGradient id="nebulaViolet" cx="150" cy="430" r="300" gradientUnits="userSpaceOnUse">'
        f'<stop offset="0" stop-color="{VIOLET}" stop-opacity="0.45"/>'
        f'<stop offset="1" stop-color="{VIOLET}" stop-opacity="0"/></radialGradient>\n'
        '<radialGradient id="nebulaBlue" cx="820" cy="600" r="280" gradientUnits="userSpaceOnUse">'
        '<stop offset="0" stop-color="#1f8fe0" stop-opacity="0.35"/>'
        '<stop offset="1" stop-color="#1f8fe0" stop-opacity="0"/></radialGradient>\n'
        '<radialGradient id="nebulaTop" cx="600" cy="60" r="320" gradientUnits="userSpaceOnUse">'
        f'<stop offset="0" stop-color="{CYAN}" stop-opacity="0.22"/>'
        f'<stop offset="1" stop-color="{CYAN}" stop-opacity="0"/></radialGradient>\n'
        '<radialGradient id="planet" cx="118" cy="300" r="150" gradientUnits="userSpaceOnUse">'
        '<stop offset="0" stop-color="#6fd0ff"/><stop offset="0.35" stop-color="#2b6fc4"/>'
        '<stop offset="0.75" stop-color="#1a2a7a"/><stop offset="1" stop-color="#0b1033"/>'
        "</radialGradient>\n"
        '<radialGradient id="atmosphere" cx="150" cy="340" r="118" gradientUnits="userSpaceOnUse">'
        '<stop offset="0.80" stop-color="#5fd8ff" stop-opacity="0"/>'
        '<stop offset="0.88" stop-color="#5fd8ff" stop-opacity="0.55"/>'
        '<stop offset="1" stop-color="#5fd8ff" stop-opacity="0"/></radialGradient>\n'
        '<linearGradient id="ringFill" x1="0" y1="0" x2="1" y2="0">'
        f'<stop offset="0" stop-color="{CYAN}" stop-opacity="0.1"/>'
        f'<stop offset="0.5" stop-color="{CYAN_SOFT}" stop-opacity="0.9"/>'
        f'<stop offset="1" stop-color="{VIOLET}" stop-opacity="0.2"/></linearGradient>\n'
        '<linearGradient id="titleFill" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#ffffff"/><stop offset="0.55" stop-color="#c9f1ff"/>'
        f'<stop offset="1" stop-color="{CYAN}"/></linearGradient>\n'
        '<linearGradient id="lineFade" x1="0" y1="0" x2="1" y2="0">'
        f'<stop offset="0" stop-color="{CYAN}" stop-opacity="0"/>'
        f'<stop offset="0.2" stop-color="{CYAN}" stop-opacity="0.8"/>'
        f'<stop offset="0.8" stop-color="{CYAN}" stop-opacity="0.8"/>'
        f'<stop offset="1" stop-color="{CYAN}" stop-opacity="0"/></linearGradient>\n'
        '<pattern id="grid" width="20" height="20" patternUnits="userSpaceOnUse" x="290" y="150">'
        '<path d="M20 0H0V20" fill="none" stroke="#1b3566" stroke-width="0.6"/></pattern>\n'
        f'<clipPath id="panelClip"><path d="{PANEL}"/></clipPath>\n'
        + ICON_PLANET
        + blur_filter("outerGlow", 6)
        + glow_filter("glow2", 2)
        + glow_filter("glow4", 4)
        + blur_filter("soft", 1.2)
    )
    b = []
    # Halo around the panel: this is what shows the window's shape on any desktop.
    b.append(f'<path d="{PANEL}" fill="none" stroke="{CYAN}" stroke-width="5" opacity="0.45" filter="url(#outerGlow)"/>\n')
    b.append(f'<path d="{PANEL}" fill="url(#panelFill)"/>\n')
    b.append('<g clip-path="url(#panelClip)">\n')
    b.append('<rect x="0" y="0" width="980" height="650" fill="url(#nebulaViolet)"/>\n')
    b.append('<rect x="0" y="0" width="980" height="650" fill="url(#nebulaBlue)"/>\n')
    b.append('<rect x="0" y="0" width="980" height="650" fill="url(#nebulaTop)"/>\n')
    b.append(stars(7, 260, 24, 16, 956, 602))
    # The ringed planet of the left column, with its atmosphere and ring.
    b.append('<ellipse cx="150" cy="340" rx="140" ry="36" fill="none" stroke="url(#ringFill)" '
             'stroke-width="8" opacity="0.55" transform="rotate(-16 150 340)"/>\n')
    b.append('<circle cx="150" cy="340" r="118" fill="url(#atmosphere)"/>\n')
    b.append('<circle cx="150" cy="340" r="104" fill="url(#planet)"/>\n')
    # Cloud bands on the planet.
    b.append('<g opacity="0.28" fill="none" stroke="#bfeaff" stroke-linecap="round" clip-path="url(#planetClip)">'
             '<path d="M60 300C110 285 170 292 238 282" stroke-width="5"/>'
             '<path d="M50 344C120 330 190 350 250 334" stroke-width="3"/>'
             '<path d="M70 392C130 380 180 396 236 386" stroke-width="6"/></g>\n')
    # The front half of the ring crosses over the planet.
    b.append('<ellipse cx="150" cy="340" rx="140" ry="36" fill="none" stroke="url(#ringFill)" '
             'stroke-width="8" opacity="0.9" transform="rotate(-16 150 340)" clip-path="url(#ringFront)"/>\n')
    # A small moon.
    b.append('<circle cx="252" cy="214" r="11" fill="url(#iconPlanet)" opacity="0.9"/>\n')
    # Left column texts below the planet.
    b.append(text("探索无尽星海", 150, 522, 20, LABEL, anchor="middle", extra='filter="url(#glow2)"'))
    b.append(text("EXPLORE THE ENDLESS STARS", 150, 542, 8.5, CYAN, anchor="middle", font=LATIN_FONT, spacing=1.2, extra='opacity="0.8"'))
    b.append(text("新的纪元，由你开启", 150, 570, 13, "#8fa9d9", anchor="middle"))
    # Header: greeting at the left, the title emblem in the middle.
    b.append(text("欢迎回来，指挥官", 48, 112, 16, LABEL, extra='opacity="0.92"'))
    b.append(text("COMMANDER", 49, 128, 8, CYAN, font=LATIN_FONT, spacing=2.5, extra='opacity="0.7"'))
    # Raised tab above the panel top with the emblem.
    b.append(f'<path d="M520 22H680L698 50H502Z" fill="{NIGHT2}" stroke="{CYAN}" stroke-width="1" opacity="0.9"/>\n')
    b.append(f'<g filter="url(#glow2)">{planet_ring_icon(600, 35, 8.5)}</g>\n')
    b.append(text("星海纪元", 600, 103, 36, "url(#titleFill)", anchor="middle", spacing=3,
                  extra='filter="url(#glow4)"'))
    b.append(text("STARSEA  EPOCH", 600, 126, 10, CYAN_SOFT, anchor="middle", font=LATIN_FONT, spacing=3.2))
    # Header separator, fading at both ends.
    b.append('<rect x="40" y="138" width="900" height="1.5" fill="url(#lineFade)"/>\n')
    b.append('<rect x="40" y="137" width="900" height="3.5" fill="url(#lineFade)" opacity="0.35" filter="url(#soft)"/>\n')
    # The browser pane's screen: a dark inset with a faint grid, framed with corner marks.
    b.append('<rect x="286" y="146" width="628" height="358" fill="#030610" stroke="#1d3f73" stroke-width="1"/>\n')
    b.append('<rect x="290" y="150" width="620" height="350" fill="url(#grid)"/>\n')
    corners = (
        "M280 160V140H300"  # top-left
        "M900 140H920V160"  # top-right
        "M920 490V510H900"  # bottom-right
        "M300 510H280V490"  # bottom-left
    )
    b.append(f'<path d="{corners}" fill="none" stroke="{CYAN}" stroke-width="2" filter="url(#glow2)"/>\n')
    b.append(text("正在连接星际网络……", 600, 332, 16, "#3d6aa6", anchor="middle"))
    # Footer: the healthy-gaming advice under the pane.
    b.append(text("抵制不良游戏，拒绝盗版游戏。注意自我保护，谨防受骗上当。", 600, 540, 12, "#6f8cc0", anchor="middle"))
    b.append(text("适度游戏益脑，沉迷游戏伤身。合理安排时间，享受健康生活。", 600, 560, 12, "#6f8cc0", anchor="middle"))
    b.append('</g>\n')
    # Crisp rim of the panel on top of everything.
    b.append(f'<path d="{PANEL}" fill="none" stroke="{CYAN}" stroke-width="1.2" opacity="0.85"/>\n')
    b.append(f'<path d="M514 16H686" stroke="#ffffff" stroke-width="1.5" opacity="0.9" filter="url(#glow2)"/>\n')
    # Small tech marks on the frame corners.
    b.append(f'<path d="M24 100V70L44 50H90M956 100V70L936 50H890M24 552V582L44 602H90M956 552V582L936 602H890" '
             f'fill="none" stroke="{CYAN_SOFT}" stroke-width="2.5" filter="url(#glow2)"/>\n')
    defs += '<clipPath id="planetClip"><circle cx="150" cy="340" r="104"/></clipPath>\n'
    # Only the part of the ring that lies in front of the planet (lower half) is redrawn.
    defs += '<clipPath id="ringFront"><rect x="-100" y="340" width="600" height="200"/></clipPath>\n'
    svg("bg", 980, 650, "".join(b), defs)


# --------------------------------------------------------------------------------------
# Buttons.

def plate_button(name, w, h, glyph, state, danger=False):
    """A small square plate with a line glyph. state: normal, hover, pressed."""
    if state == "normal":
        fill, stroke, ink, glow = "#0d1b3d", LINE, "#a9d6ff", False
    elif state == "hover":
        fill, stroke, ink, glow = ("#b3263f", "#ff8aa0", "#ffffff", True) if danger else (
            "#1b4a86", "#7fe6ff", "#ffffff", True)
    else:
        fill, stroke, ink, glow = ("#6e1426", "#ff6f88", "#ffd6de", False) if danger else (
            "#071128", "#4fb8ff", "#8fd8ff", False)
    dy = 1 if state == "pressed" else 0
    defs = glow_filter("g", 1.4)
    b = []
    if glow:
        b.append(f'<rect x="1.5" y="1.5" width="{w - 3}" height="{h - 3}" rx="4" fill="{stroke}" opacity="0.45" filter="url(#g)"/>\n')
    b.append(f'<rect x="1.5" y="1.5" width="{w - 3}" height="{h - 3}" rx="4" fill="{fill}" fill-opacity="0.92" stroke="{stroke}" stroke-width="1"/>\n')
    if state != "pressed":
        b.append(f'<path d="M5 2.5H{w - 5}" stroke="#ffffff" stroke-opacity="0.22" stroke-width="1"/>\n')
    b.append(f'<g transform="translate(0 {dy})" fill="none" stroke="{ink}" stroke-width="1.6" '
             f'stroke-linecap="round" stroke-linejoin="round">{glyph(w, h)}</g>\n')
    svg(name, w, h, "".join(b), defs)


def glyph_close(w, h):
    cx, cy, s = w / 2, h / 2, 4.5
    return f'<path d="M{cx - s} {cy - s}L{cx + s} {cy + s}M{cx + s} {cy - s}L{cx - s} {cy + s}"/>'


def glyph_min(w, h):
    cx, cy = w / 2, h / 2
    return f'<path d="M{cx - 5} {cy + 3}H{cx + 5}"/>'


def glyph_max(w, h):
    cx, cy = w / 2, h / 2
    return f'<rect x="{cx - 5}" y="{cy - 5}" width="10" height="10" rx="1"/><path d="M{cx - 5} {cy - 2.5}H{cx + 5}"/>'


def glyph_restore(w, h):
    cx, cy = w / 2, h / 2
    return (f'<rect x="{cx - 6}" y="{cy - 2}" width="8" height="8" rx="1"/>'
            f'<path d="M{cx - 3} {cy - 5}H{cx + 6}V{cy + 3}"/>')


def glyph_pack(w, h):
    cx, cy = w / 2, h / 2
    return (f'<path d="M{cx} {cy - 6}V{cy + 2}M{cx - 3.5} {cy - 1.5}L{cx} {cy + 2}L{cx + 3.5} {cy - 1.5}"/>'
            f'<path d="M{cx - 6} {cy + 5.5}H{cx + 6}"/>')


def main_window_buttons():
    for state, suffix in (("normal", "01"), ("hover", "02")):
        plate_button("close" + suffix, 25, 25, glyph_close, state, danger=True)
        plate_button("minimize" + suffix, 25, 19, lambda w, h: f'<path d="M{w / 2 - 5} {h / 2 + 0.5}H{w / 2 + 5}"/>', state)


def game_window_buttons():
    kinds = (("gameclose", glyph_close, True), ("hide", glyph_pack, False), ("max", glyph_max, False),
             ("mini", glyph_min, False), ("restore", glyph_restore, False))
    for base, glyph, danger in kinds:
        for state, suffix in (("normal", "01"), ("hover", "02"), ("pressed", "03")):
            plate_button(base + suffix, 25, 25, glyph, state, danger)


# Link buttons of the main window: 96 wide; the pill is 92 x 32 and sits at the same
# height on screen for all four (the "charge" button is placed 2 pixels lower).

def icon_home(x, y):
    return (f'<path d="M{x} {y + 7}L{x + 7} {y + 1}L{x + 14} {y + 7}M{x + 2.5} {y + 5.5}V{y + 13}H{x + 11.5}V{y + 5.5}'
            f'M{x + 5.5} {y + 13}V{y + 9}H{x + 8.5}V{y + 13}"/>')


def icon_crystal(x, y):
    return (f'<path d="M{x + 3} {y + 1.5}H{x + 11}L{x + 14} {y + 5.5}L{x + 7} {y + 13.5}L{x} {y + 5.5}Z'
            f'M{x} {y + 5.5}H{x + 14}M{x + 5} {y + 1.5}L{x + 4.2} {y + 5.5}L{x + 7} {y + 13.5}L{x + 9.8} {y + 5.5}L{x + 9} {y + 1.5}"/>')


def icon_chat(x, y):
    return (f'<path d="M{x + 1} {y + 2}H{x + 13}V{y + 10}H{x + 6}L{x + 3} {y + 13}V{y + 10}H{x + 1}Z"/>'
            f'<path d="M{x + 4} {y + 5}H{x + 10}M{x + 4} {y + 7.5}H{x + 8}"/>')


def icon_headset(x, y):
    return (f'<path d="M{x + 1.5} {y + 9}V{y + 7}A{5.5} {5.5} 0 0 1 {x + 12.5} {y + 7}V{y + 9}"/>'
            f'<rect x="{x}" y="{y + 8}" width="3.5" height="5" rx="1"/><rect x="{x + 10.5}" y="{y + 8}" width="3.5" height="5" rx="1"/>'
            f'<path d="M{x + 12} {y + 13}Q{x + 11} {y + 15} {x + 7.5} {y + 15}"/>')


def link_button(name, label, icon, h, state):
    w = 96
    top = (h - 32) / 2
    pill = (f"M{8} {top}H{94}V{top + 26}L{88} {top + 32}H{2}V{top + 6}Z")
    hover = state == "hover"
    defs = (
        '<linearGradient id="fill" x1="0" y1="0" x2="0" y2="1">'
        + ('<stop offset="0" stop-color="#2565a8"/><stop offset="1" stop-color="#143a6e"/>' if hover else
           '<stop offset="0" stop-color="#16305e"/><stop offset="1" stop-color="#0b1838"/>')
        + "</linearGradient>\n"
        + glow_filter("g", 1.6)
    )
    stroke = "#7fe6ff" if hover else "#2f6aa8"
    ink = "#ffffff" if hover else LABEL
    icon_ink = "#ffffff" if hover else CYAN
    b = []
    if hover:
        b.append(f'<path d="{pill}" fill="{CYAN}" opacity="0.5" filter="url(#g)"/>\n')
    b.append(f'<path d="{pill}" fill="url(#fill)" fill-opacity="0.95" stroke="{stroke}" stroke-width="1"/>\n')
    b.append(f'<path d="M9 {top + 1.5}H92" stroke="#ffffff" stroke-opacity="{0.35 if hover else 0.15}" stroke-width="1"/>\n')
    # Accent tick on the lower right corner.
    b.append(f'<path d="M76 {top + 30.5}H87" stroke="{CYAN}" stroke-width="2" opacity="{1 if hover else 0.6}"/>\n')
    size = 14
    label_w = text_width(label, size)
    total = 14 + 5 + label_w
    x0 = 2 + (92 - total) / 2
    b.append(f'<g fill="none" stroke="{icon_ink}" stroke-width="1.3" stroke-linecap="round" '
             f'stroke-linejoin="round"{" filter=" + chr(34) + "url(#g)" + chr(34) if hover else ""}>{icon(x0, top + 8.5)}</g>\n')
    b.append(text(label, x0 + 19, top + 21.5, size, ink))
    svg(name, w, h, "".join(b), defs)


def link_buttons():
    table = (
        ("游戏官网", "官网首页", icon_home, 40),
        ("充值中心", "游戏充值", icon_crystal, 36),
        ("游戏论坛", "游戏论坛", icon_chat, 40),
        ("官方客服", "客服中心", icon_headset, 40),
    )
    for base, label, icon, h in table:
        link_button(base + "01", label, icon, h, "normal")
        link_button(base + "02", label, icon, h, "hover")


# --------------------------------------------------------------------------------------
# Game window frame. top.jpg (900 x 34) and bottom.png (170 x 18) are stretched across
# the window's width, left.png (7 wide) down both sides: they carry no feature that
# stretching would distort.

def game_frame():
    defs = (
        '<linearGradient id="band" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#1a3062"/><stop offset="0.5" stop-color="#0f1e45"/>'
        f'<stop offset="1" stop-color="{NIGHT1}"/></linearGradient>\n'
        '<linearGradient id="sweep" x1="0" y1="0" x2="1" y2="0">'
        f'<stop offset="0" stop-color="{CYAN}" stop-opacity="0.28"/>'
        f'<stop offset="0.35" stop-color="{CYAN}" stop-opacity="0"/>'
        f'<stop offset="0.75" stop-color="{VIOLET}" stop-opacity="0"/>'
        f'<stop offset="1" stop-color="{VIOLET}" stop-opacity="0.22"/></linearGradient>\n'
    )
    b = [
        '<rect width="900" height="34" fill="url(#band)"/>\n',
        '<rect width="900" height="34" fill="url(#sweep)"/>\n',
        '<rect y="0" width="900" height="1" fill="#3a5ea0"/>\n',
        '<rect y="30" width="900" height="1" fill="#1c4a8a"/>\n',
        f'<rect y="31" width="900" height="2" fill="{CYAN}" opacity="0.85"/>\n',
        '<rect y="33" width="900" height="1" fill="#0a2a55"/>\n',
    ]
    svg("top", 900, 34, "".join(b), defs)

    b = [
        '<defs/>' if False else "",
        f'<rect width="170" height="18" fill="{NIGHT1}"/>\n',
        '<rect y="2" width="170" height="16" fill="#060c22"/>\n',
        f'<rect y="0" width="170" height="1" fill="{CYAN}" opacity="0.8"/>\n',
        '<rect y="1" width="170" height="1" fill="#1c4a8a"/>\n',
        '<rect y="17" width="170" height="1" fill="#1a3062"/>\n',
    ]
    svg("bottom", 170, 18, "".join(b))

    # Symmetric across its width: the same picture frames the left and the right edge.
    cols = ["#1a3062", "#0a1433", "#0f2a5a", CYAN, "#0f2a5a", "#0a1433", "#1a3062"]
    b = [f'<rect x="{i}" width="1" height="64" fill="{c}"{" opacity=" + chr(34) + "0.8" + chr(34) if c == CYAN else ""}/>\n'
         for i, c in enumerate(cols)]
    b.insert(0, '<rect width="7" height="64" fill="#050a1c"/>\n')
    svg("left", 7, 64, "".join(b))

    defs = ICON_PLANET + glow_filter("g", 1.5) + (
        '<linearGradient id="t" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="{CYAN_SOFT}"/></linearGradient>\n')
    b = [f'<g filter="url(#g)">{planet_ring_icon(14, 17, 6.5)}</g>\n',
         text("星海纪元", 30, 24, 16.5, "url(#t)", spacing=1, extra='filter="url(#g)"')]
    svg("logo", 99, 34, "".join(b), defs)


# --------------------------------------------------------------------------------------
# Loading screen, 588 x 158: the bar picture is drawn at (64, 71), 462 x 38, cropped at
# the right; the phase text is centred in white at y 126-146.

def loading_screen():
    shape = "M16 6H572L582 16V142L572 152H16L6 142V16Z"
    defs = (
        '<linearGradient id="fill" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{NIGHT2}"/><stop offset="0.5" stop-color="{NIGHT1}"/>'
        f'<stop offset="1" stop-color="{NIGHT0}"/></linearGradient>\n'
        '<radialGradient id="neb" cx="470" cy="30" r="260" gradientUnits="userSpaceOnUse">'
        f'<stop offset="0" stop-color="{VIOLET}" stop-opacity="0.35"/>'
        f'<stop offset="1" stop-color="{VIOLET}" stop-opacity="0"/></radialGradient>\n'
        '<radialGradient id="neb2" cx="90" cy="150" r="220" gradientUnits="userSpaceOnUse">'
        '<stop offset="0" stop-color="#1f8fe0" stop-opacity="0.30"/>'
        '<stop offset="1" stop-color="#1f8fe0" stop-opacity="0"/></radialGradient>\n'
        '<linearGradient id="titleFill" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="{CYAN_SOFT}"/></linearGradient>\n'
        '<linearGradient id="fadeL" x1="0" y1="0" x2="1" y2="0">'
        f'<stop offset="0" stop-color="{CYAN}" stop-opacity="0"/><stop offset="1" stop-color="{CYAN}"/></linearGradient>\n'
        '<linearGradient id="fadeR" x1="0" y1="0" x2="1" y2="0">'
        f'<stop offset="0" stop-color="{CYAN}"/><stop offset="1" stop-color="{CYAN}" stop-opacity="0"/></linearGradient>\n'
        f'<clipPath id="clip"><path d="{shape}"/></clipPath>\n'
        + ICON_PLANET + blur_filter("halo", 2.5) + glow_filter("g", 2) + glow_filter("g1", 1)
    )
    b = [
        f'<path d="{shape}" fill="none" stroke="{CYAN}" stroke-width="3" opacity="0.5" filter="url(#halo)"/>\n',
        f'<path d="{shape}" fill="url(#fill)"/>\n',
        '<g clip-path="url(#clip)">\n',
        '<rect width="588" height="158" fill="url(#neb)"/>\n',
        '<rect width="588" height="158" fill="url(#neb2)"/>\n',
        stars(11, 90, 6, 6, 582, 152, bright=0.8),
        '</g>\n',
        f'<path d="{shape}" fill="none" stroke="{CYAN}" stroke-width="1" opacity="0.9"/>\n',
        f'<path d="M6 40V16L16 6H60M582 40V16L572 6H528M6 118V142L16 152H60M582 118V142L572 152H528" '
        f'fill="none" stroke="{CYAN_SOFT}" stroke-width="2" filter="url(#g1)"/>\n',
        # Title with its emblem, flanked by fading rules.
        f'<g filter="url(#g1)">{planet_ring_icon(236, 37, 7)}</g>\n',
        text("星海纪元", 252, 46, 24, "url(#titleFill)", spacing=3, extra='filter="url(#g1)"'),
        '<rect x="90" y="36" width="130" height="1.2" fill="url(#fadeL)"/>\n',
        '<rect x="368" y="36" width="130" height="1.2" fill="url(#fadeR)"/>\n',
        # The bar's groove: the bar picture fills (64, 71)-(526, 109).
        f'<path d="M72 68H526L532 74V106L526 112H64L58 106V74Z" fill="#02050e" stroke="{LINE}" stroke-width="1"/>\n',
        '<rect x="66" y="76" width="458" height="28" rx="14" fill="#07122a"/>\n',
        f'<path d="M64 113H140" stroke="{CYAN}" stroke-width="1.5" opacity="0.8"/>\n',
        f'<path d="M452 67H526" stroke="{CYAN}" stroke-width="1.5" opacity="0.8"/>\n',
        # A darker band behind the white phase text.
        '<rect x="120" y="124" width="348" height="24" rx="12" fill="#000000" opacity="0.28"/>\n',
    ]
    svg("loading_bg", 588, 158, "".join(b), defs)

    defs = (
        '<linearGradient id="energy" x1="0" y1="0" x2="1" y2="0">'
        '<stop offset="0" stop-color="#1d4fd0"/><stop offset="0.55" stop-color="#27a8ff"/>'
        f'<stop offset="1" stop-color="{CYAN_SOFT}"/></linearGradient>\n'
        '<linearGradient id="gloss" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#ffffff" stop-opacity="0.55"/>'
        '<stop offset="0.5" stop-color="#ffffff" stop-opacity="0.08"/>'
        '<stop offset="1" stop-color="#ffffff" stop-opacity="0"/></linearGradient>\n'
        '<pattern id="stripes" width="16" height="38" patternUnits="userSpaceOnUse">'
        '<path d="M0 38L16 0H24L8 38Z" fill="#ffffff" opacity="0.10"/></pattern>\n'
        '<clipPath id="c"><rect x="2" y="5" width="458" height="28" rx="14"/></clipPath>\n'
        + blur_filter("halo", 2)
    )
    b = [
        f'<rect x="2" y="5" width="458" height="28" rx="14" fill="{CYAN}" opacity="0.55" filter="url(#halo)"/>\n',
        '<rect x="2" y="5" width="458" height="28" rx="14" fill="url(#energy)"/>\n',
        '<g clip-path="url(#c)"><rect width="462" height="38" fill="url(#stripes)"/>'
        '<rect x="2" y="5" width="458" height="14" fill="url(#gloss)"/>'
        '<rect x="2" y="31" width="458" height="2" fill="#0a2a7a" opacity="0.6"/></g>\n',
        '<rect x="2.5" y="5.5" width="457" height="27" rx="13.5" fill="none" stroke="#d9f7ff" stroke-opacity="0.6"/>\n',
    ]
    svg("loading_bar", 462, 38, "".join(b), defs)


def main():
    os.makedirs(ART, exist_ok=True)
    main_background()
    main_window_buttons()
    link_buttons()
    game_window_buttons()
    game_frame()
    loading_screen()


if __name__ == "__main__":
    main()
