"""Text as outlines: lays a line of text out with a font file and returns an SVG path.

The artwork keeps its texts as paths so that rendering it needs no particular font on the
build machine. Only the authoring script (make_art.py) needs the fonts named below.
"""

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
LATIN_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

_fonts = {}


def _font(path):
    if path not in _fonts:
        _fonts[path] = TTFont(path, fontNumber=0) if path.endswith(".ttc") else TTFont(path)
    return _fonts[path]


def text_width(text, size, font=CJK_FONT, spacing=0.0):
    f = _font(font)
    cmap = f.getBestCmap()
    hmtx = f["hmtx"]
    scale = size / f["head"].unitsPerEm
    total = 0.0
    for ch in text:
        total += hmtx[cmap[ord(ch)]][0] * scale + spacing
    return total - spacing if text else 0.0


def text_path(text, x, y, size, font=CJK_FONT, anchor="start", spacing=0.0):
    """Path data of text whose baseline starts at (x, y); anchor start, middle or end."""
    f = _font(font)
    cmap = f.getBestCmap()
    glyphs = f.getGlyphSet()
    hmtx = f["hmtx"]
    scale = size / f["head"].unitsPerEm
    width = text_width(text, size, font, spacing)
    if anchor == "middle":
        x -= width / 2
    elif anchor == "end":
        x -= width
    pen = SVGPathPen(glyphs, ntos=lambda v: ("%.2f" % v).rstrip("0").rstrip("."))
    pos = x
    for ch in text:
        name = cmap[ord(ch)]
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, pos, y)))
        pos += hmtx[name][0] * scale + spacing
    return pen.getCommands()
