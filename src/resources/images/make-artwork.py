#!/usr/bin/python3
"""Generate Brackenfold's artwork (status pictures, tray icons, app icon and its theme sizes).

Everything is drawn with Pillow at a large supersampling factor and then
downscaled (area filter, premultiplied alpha), so the output is smooth and
fully deterministic.  Run from anywhere:

    /usr/bin/python3 make-artwork.py          (needs Debian's python3-pil)

The files are written next to this script; the icon's theme sizes go to install/icons/.
"""

import math
import os

from PIL import Image, ImageChops, ImageDraw

OUT = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- palettes
# Each palette: highlight, light, base, dark, deep (outline / frond)
PALETTES = {
    "red":    ["#ffb3a7", "#f0624f", "#d63a2a", "#a3221a", "#6e1410"],
    "green":  ["#c4f2b8", "#5fcf6e", "#2fa84f", "#1d7a3a", "#114d25"],
    "amber":  ["#fff0b0", "#ffcd45", "#f2a91c", "#c47d0c", "#7f4e06"],
    "purple": ["#e3cdfc", "#a77be6", "#8152c9", "#5c3299", "#3a1d66"],
    "slate":  ["#eef3f6", "#a9bccb", "#7890a4", "#4f657b", "#2a394a"],
}
FERN = ["#cfe9b0", "#8cc267", "#5f9c45", "#3f7431", "#244a1c"]
MATTE = (0xef, 0xef, 0xef)


def rgb(c):
    if isinstance(c, tuple):
        return c
    c = c.lstrip("#")
    return tuple(int(c[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    a, b = rgb(a) if isinstance(a, str) else a, rgb(b) if isinstance(b, str) else b
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# ---------------------------------------------------------------- canvas
class Canvas:
    """An RGBA drawing surface in output-pixel coordinates, supersampled."""

    def __init__(self, w, h, ss):
        self.w, self.h, self.ss = w, h, ss
        self.img = Image.new("RGBA", (w * ss, h * ss), (0, 0, 0, 0))

    def px(self, v):
        return v * self.ss

    def box(self, cx, cy, r):
        s = self.ss
        return [(cx - r) * s, (cy - r) * s, (cx + r) * s - 1, (cy + r) * s - 1]

    def layer(self):
        return Image.new("RGBA", self.img.size, (0, 0, 0, 0))

    def put(self, layer, clip=None):
        if clip is not None:
            a = ImageChops.multiply(layer.getchannel("A"), clip)
            layer = layer.copy()
            layer.putalpha(a)
        self.img = Image.alpha_composite(self.img, layer)

    def circle_mask(self, cx, cy, r):
        m = Image.new("L", self.img.size, 0)
        ImageDraw.Draw(m).ellipse(self.box(cx, cy, r), fill=255)
        return m

    def result(self):
        pm = self.img.convert("RGBa")
        pm = pm.resize((self.w, self.h), Image.Resampling.BOX)
        return pm.convert("RGBA")


def radial(size, curve):
    """A square L image: curve(d) where d=0 at centre and 1 at the rim."""
    g = Image.radial_gradient("L").resize((size, size), Image.Resampling.BILINEAR)
    # radial_gradient reaches 255 at ~the inscribed circle (radius 128 of 256)
    lut = [max(0, min(255, int(round(255 * curve(min(v / 255.0, 1.0))))))
           for v in range(256)]
    return g.point(lut)


def paste_mask(canvas, small, cx, cy):
    m = Image.new("L", canvas.img.size, 0)
    s = canvas.ss
    m.paste(small, (int(round(cx * s - small.width / 2)),
                    int(round(cy * s - small.height / 2))))
    return m


def flat(canvas, colour, alpha=255):
    return Image.new("RGBA", canvas.img.size, rgb(colour) + (alpha,))


# ---------------------------------------------------------------- geometry
def bezier(p0, p1, p2, p3, n):
    pts = []
    for i in range(n + 1):
        t = i / n
        u = 1 - t
        x = u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0]
        y = u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]
        pts.append((x, y))
    return pts


def arc_len(pts):
    out = [0.0]
    for a, b in zip(pts, pts[1:]):
        out.append(out[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
    return out


def stroke(draw, canvas, pts, widths, fill):
    """Tapered polyline: a chain of discs plus quads."""
    s = canvas.ss
    for i, (p, w) in enumerate(zip(pts, widths)):
        r = w / 2
        draw.ellipse([(p[0] - r) * s, (p[1] - r) * s, (p[0] + r) * s, (p[1] + r) * s],
                     fill=fill)
        if i:
            q, wq = pts[i - 1], widths[i - 1]
            dx, dy = p[0] - q[0], p[1] - q[1]
            d = math.hypot(dx, dy) or 1
            nx, ny = -dy / d, dx / d
            poly = [((q[0] + nx * wq / 2) * s, (q[1] + ny * wq / 2) * s),
                    ((p[0] + nx * r) * s, (p[1] + ny * r) * s),
                    ((p[0] - nx * r) * s, (p[1] - ny * r) * s),
                    ((q[0] - nx * wq / 2) * s, (q[1] - ny * wq / 2) * s)]
            draw.polygon(poly, fill=fill)


def leaf(base, angle, length, width, n=24):
    """A pointed leaflet polygon starting at base, pointing along angle."""
    ca, sa = math.cos(angle), math.sin(angle)
    side_a, side_b = [], []
    for i in range(n + 1):
        t = i / n
        hw = width / 2 * (math.sin(math.pi * t) ** 0.75) * (1.0 - 0.35 * t)
        x = t * length
        side_a.append((x, hw))
        side_b.append((x, -hw))
    pts = side_a + side_b[::-1]
    return [(base[0] + x * ca - y * sa, base[1] + x * sa + y * ca) for x, y in pts]


def frond_paths(root, scale, lean=1.0):
    """Stem + fiddlehead polyline and leaflet polygons, in output pixels."""
    sx, sy = root
    k = scale
    stem = bezier((sx, sy), (sx + 2 * k * lean, sy - 14 * k),
                  (sx + 12 * k * lean, sy - 26 * k), (sx + 24 * k * lean, sy - 30 * k), 60)
    # fiddlehead: continue the tangent and curl inward (clockwise on screen)
    (x0, y0), (x1, y1) = stem[-2], stem[-1]
    ang = math.atan2(y1 - y0, x1 - x0)
    r0 = 6.0 * k
    # centre of curvature to the right-hand side of travel (screen: clockwise)
    cxp = x1 + math.cos(ang + math.pi / 2 * lean) * r0
    cyp = y1 + math.sin(ang + math.pi / 2 * lean) * r0
    start = math.atan2(y1 - cyp, x1 - cxp)
    curl = []
    steps = 70
    for i in range(1, steps + 1):
        t = i / steps
        th = start + lean * t * 1.55 * 2 * math.pi
        r = r0 * math.exp(-1.05 * t * 1.55 * 2 * math.pi / (2 * math.pi) * 1.6)
        curl.append((cxp + r * math.cos(th), cyp + r * math.sin(th)))
    path = stem + curl
    lens = arc_len(path)
    total = lens[-1]
    widths = [max(0.9 * k, (3.2 - 2.1 * (l / total)) * k) for l in lens]
    leaves = []
    ls = arc_len(stem)
    n = 7
    for j in range(n):
        t = 0.12 + 0.70 * j / (n - 1)
        target = t * ls[-1]
        i = min(range(len(ls)), key=lambda q: abs(ls[q] - target))
        p = stem[max(i, 1)]
        q = stem[max(i, 1) - 1]
        ta = math.atan2(p[1] - q[1], p[0] - q[0])
        side = 1 if j % 2 == 0 else -1
        length = (13.5 - 7.5 * j / (n - 1)) * k
        width = (6.6 - 3.0 * j / (n - 1)) * k
        leaves.append(leaf(p, ta + side * 1.05, length, width))
    return path, widths, leaves


# ---------------------------------------------------------------- the globe
def draw_globe(cv, cx, cy, r, pal, rings=True, core=True):
    hi, light, base, dark, deep = pal
    mask = cv.circle_mask(cx, cy, r)
    s = cv.ss
    # body: base colour, soft highlight to the upper left, darker rim
    body = flat(cv, base)
    hl = radial(int(2.3 * r * s), lambda d: (1 - d) ** 1.6)
    body = Image.composite(flat(cv, light), body,
                           paste_mask(cv, hl, cx - 0.38 * r, cy - 0.42 * r))
    rim = radial(int(2 * r * s), lambda d: max(0.0, (d - 0.62) / 0.38) ** 1.7 * 0.9)
    body = Image.composite(flat(cv, dark), body, paste_mask(cv, rim, cx, cy))
    cv.put(body, clip=mask)

    if rings:
        # onion layers: nested circles, sinking towards the bottom
        lay = cv.layer()
        d = ImageDraw.Draw(lay)
        n = 4
        for i in range(1, n + 1):
            rr = r * (1 - i / (n + 1.05))
            oy = (r - rr) * 0.42
            w = max(1, int(round(r * 0.045 * s)))
            d.ellipse(cv.box(cx, cy + oy, rr), outline=mix(hi, light, 0.25) + (150,),
                      width=w)
            # a soft shadow line just outside every layer gives depth
            d.ellipse(cv.box(cx, cy + oy, rr + r * 0.05), outline=rgb(dark) + (45,),
                      width=max(1, w // 2))
        cv.put(lay, clip=mask)
    if core:
        rc = r * (1 - n / (n + 1.05)) if rings else r * 0.2
        lay = cv.layer()
        ImageDraw.Draw(lay).ellipse(cv.box(cx, cy + (r - rc) * 0.42, rc * 0.55),
                                    fill=rgb(hi) + (235,))
        cv.put(lay, clip=mask)

    # crisp outline
    lay = cv.layer()
    ImageDraw.Draw(lay).ellipse(cv.box(cx, cy, r), outline=rgb(deep) + (255,),
                                width=max(1, int(round(r * 0.045 * s))))
    cv.put(lay)
    # specular glint
    lay = cv.layer()
    ImageDraw.Draw(lay).arc(cv.box(cx, cy, r * 0.80), 200, 250,
                            fill=(255, 255, 255, 150), width=max(1, int(round(r * 0.06 * s))))
    cv.put(lay, clip=mask)


def draw_frond(cv, root, scale, pal, lean=1.0):
    path, widths, leaves = frond_paths(root, scale, lean)
    lay = cv.layer()
    d = ImageDraw.Draw(lay)
    s = cv.ss
    # dark rim first (slightly fatter), then fill: keeps it legible anywhere
    outline = rgb(pal[4]) + (255,)
    fill = rgb(pal[2]) + (255,)
    ow = 0.9 * scale
    for lf in leaves:
        d.polygon([(x * s, y * s) for x, y in lf], fill=outline)
    stroke(d, cv, path, [w + 2 * ow for w in widths], outline)
    # grow the outline of leaves by re-drawing them as thick lines
    for lf in leaves:
        d.line([(x * s, y * s) for x, y in lf] + [(lf[0][0] * s, lf[0][1] * s)],
               fill=outline, width=int(2 * ow * s), joint="curve")
    for lf in leaves:
        d.polygon([(x * s, y * s) for x, y in lf], fill=fill)
    stroke(d, cv, path, widths, fill)
    cv.put(lay)


# ---------------------------------------------------------------- big pictures
BIG = 200
SS = 8
GC = (100, 116)   # globe centre
GR = 64           # globe radius


def status_picture(pal, extra=None, halo=False):
    cv = Canvas(BIG, BIG, SS)
    cx, cy = GC
    if halo:
        lay = cv.layer()
        d = ImageDraw.Draw(lay)
        for rr, a, w in ((GR + 10, 200, 4), (GR + 19, 120, 3), (GR + 27, 60, 2.5)):
            d.ellipse(cv.box(cx, cy, rr), outline=rgb(pal[1]) + (a,), width=int(w * SS))
        cv.put(lay)
    if extra is not None:
        extra(cv, "under")
    draw_globe(cv, cx, cy, GR, pal)
    draw_frond(cv, (cx - 2, cy - GR + 6), 1.65, pal)
    if extra is not None:
        extra(cv, "over")
    return cv.result()


def check_badge(pal):
    def draw(cv, stage):
        if stage != "over":
            return
        bx, by, br = 150, 164, 21
        lay = cv.layer()
        d = ImageDraw.Draw(lay)
        s = cv.ss
        d.ellipse(cv.box(bx, by, br + 3), fill=rgb(pal[4]) + (255,))
        d.ellipse(cv.box(bx, by, br), fill=(255, 255, 255, 255))
        pts = [(bx - 10, by + 1), (bx - 3, by + 8), (bx + 11, by - 8)]
        d.line([(x * s, y * s) for x, y in pts], fill=rgb(pal[3]) + (255,),
               width=int(6 * s), joint="curve")
        for x, y in (pts[0], pts[2]):
            d.ellipse(cv.box(x, y, 3), fill=rgb(pal[3]) + (255,))
        cv.put(lay)
    return draw


def standby_badge(pal):
    def draw(cv, stage):
        if stage != "over":
            return
        bx, by, br = 150, 164, 21
        lay = cv.layer()
        d = ImageDraw.Draw(lay)
        s = cv.ss
        d.ellipse(cv.box(bx, by, br + 3), fill=rgb(pal[4]) + (255,))
        d.ellipse(cv.box(bx, by, br), fill=(255, 255, 255, 255))
        # power glyph
        col = rgb(pal[3]) + (255,)
        d.arc(cv.box(bx, by + 1.5, 10.5), -55, 235, fill=col, width=int(4.5 * s))
        d.line([(bx * s, (by - 11) * s), (bx * s, (by - 1) * s)], fill=col,
               width=int(4.5 * s))
        for y in (by - 11, by - 1):
            d.ellipse(cv.box(bx, y, 2.25), fill=col)
        cv.put(lay)
    return draw


def connecting_frame(pal, i, n):
    """Three comet arcs orbiting the globe; one loop of the GIF = 120 degrees."""
    rot = 120.0 * i / n

    def draw(cv, stage):
        if stage != "under":
            return
        cx, cy = GC
        lay = cv.layer()
        d = ImageDraw.Draw(lay)
        s = cv.ss
        rr = GR + 12          # centre line of the orbit
        d.ellipse(cv.box(cx, cy, rr + 1.25), outline=rgb(pal[2]) + (255,),
                  width=int(2.5 * s))
        span, segs, w = 78.0, 26, 8.0
        for k in range(3):
            head = -90 + rot + 120 * k
            for j in range(segs):
                t = (j + 1) / segs
                col = mix(pal[3], pal[1], t ** 1.3)
                a0 = head - span + span * j / segs
                a1 = a0 + span / segs + 0.8
                d.arc(cv.box(cx, cy, rr + w / 2), a0, a1, fill=col + (255,),
                      width=int(w * s))
            for ang, col in ((head, pal[1]), (head - span, pal[3])):
                ha = math.radians(ang)
                d.ellipse(cv.box(cx + rr * math.cos(ha), cy + rr * math.sin(ha), w / 2),
                          fill=rgb(col) + (255,))
        cv.put(lay)
    return draw


def save_gif(frames, path, delay):
    """RGBA frames -> GIF with 1-bit transparency, edges matted on #efefef."""
    thr = 110
    rgbs, masks = [], []
    for f in frames:
        bg = Image.new("RGBA", f.size, MATTE + (255,))
        rgbs.append(Image.alpha_composite(bg, f).convert("RGB"))
        masks.append(f.getchannel("A").point(lambda v: 255 if v < thr else 0))
    # one shared palette for all frames (255 colours + transparent slot 255)
    strip = Image.new("RGB", (frames[0].width * len(frames), frames[0].height), MATTE)
    for i, im in enumerate(rgbs):
        strip.paste(im, (i * im.width, 0))
    pal_img = strip.quantize(colors=255, method=Image.Quantize.MEDIANCUT,
                             dither=Image.Dither.NONE)
    pal = pal_img.getpalette()[:255 * 3]
    pal += [0, 0, 0] * (256 - len(pal) // 3)
    pal_img.putpalette(pal)
    out = []
    for im, m in zip(rgbs, masks):
        p = im.quantize(palette=pal_img, dither=Image.Dither.NONE)
        p.paste(255, (0, 0), m)
        out.append(p)
    out[0].save(path, save_all=True, append_images=out[1:], duration=delay, loop=0,
                transparency=255, disposal=2, optimize=False)


# ---------------------------------------------------------------- small icons
def small_globe(pal, sweep=None):
    """16x16 tray icon: globe on the pixel grid, one onion layer, core, sprout."""
    size, ss = 16, 16
    cv = Canvas(size, size, ss)
    hi, light, base, dark, deep = pal
    s = ss
    cx, cy, r = 8, 9, 7
    mask = cv.circle_mask(cx, cy, r)
    if sweep is not None:
        # deeper body so that the moving highlight stands out
        base = mix(base, dark, 0.40)
        light = mix(base, light, 0.35)
    body = flat(cv, base)
    hl = radial(int(2.3 * r * s), lambda d: (1 - d) ** 1.4)
    body = Image.composite(flat(cv, light), body,
                           paste_mask(cv, hl, cx - 0.35 * r, cy - 0.4 * r))
    cv.put(body, clip=mask)
    if sweep is not None:
        # a bright wedge sweeping round the globe, fading behind its leading edge
        lay = cv.layer()
        d = ImageDraw.Draw(lay)
        segs, span = 12, 100.0
        for j in range(segs):
            t = (j + 1) / segs
            a0 = sweep - span + span * j / segs
            d.pieslice(cv.box(cx, cy, r), a0, a0 + span / segs + 0.6,
                       fill=mix(base, "#fff6c8", t ** 1.2) + (255,))
        ImageDraw.Draw(lay).ellipse(cv.box(cx, cy + 1, 4.0), fill=(0, 0, 0, 0))
        cv.put(lay, clip=mask)
    lay = cv.layer()
    d = ImageDraw.Draw(lay)
    d.ellipse(cv.box(cx, cy + 1, 3.5), outline=rgb(hi) + (230,), width=int(1.0 * s))
    d.ellipse(cv.box(cx, cy + 2, 1.5), fill=rgb(hi) + (255,))
    cv.put(lay, clip=mask)
    lay = cv.layer()
    d = ImageDraw.Draw(lay)
    d.ellipse(cv.box(cx, cy, r), outline=rgb(deep) + (255,), width=int(1.0 * s))
    if sweep is not None:
        d.arc(cv.box(cx, cy, r), sweep - 55, sweep, fill=rgb("#fff3b8") + (255,),
              width=int(1.0 * s))
    # sprout: a short neck with one leaflet
    col = rgb(deep) + (255,)
    d.rectangle([7 * s, 0.5 * s, 8 * s - 1, 2.5 * s], fill=col)
    d.polygon([(x * s, y * s) for x, y in leaf((7.6, 2.2), math.radians(-28), 5.6, 2.5)],
              fill=col)
    cv.put(lay)
    return cv.result()


def app_icon(size=64):
    """The application's icon, drawn on its 64-pixel grid and brought down to size pixels."""
    cv = Canvas(64, 64, 16)
    pal = PALETTES["slate"]
    cx, cy, r = 30.5, 42, 21.5
    draw_globe(cv, cx, cy, r, pal)
    draw_frond(cv, (cx - 0.6, cy - r + 2.0), 0.64, FERN)
    cv.w = cv.h = size
    return cv.result()


# The desktop's icon theme sizes besides 64, which the application itself carries.
THEME_ICON_SIZES = (16, 22, 24, 32, 48, 128, 256)


# ---------------------------------------------------------------- main
def main():
    red, green, amber, purple = (PALETTES[k] for k in ("red", "green", "amber", "purple"))

    status_picture(red, extra=standby_badge(red)).save(os.path.join(OUT, "standby.png"))
    status_picture(green, extra=check_badge(green), halo=True).save(
        os.path.join(OUT, "connected.png"))

    n = 12
    frames = [status_picture(amber, extra=connecting_frame(amber, i, n)) for i in range(n)]
    save_gif(frames, os.path.join(OUT, "connecting.gif"), 50)

    small_globe(purple).save(os.path.join(OUT, "tray-standby.png"))
    small_globe(green).save(os.path.join(OUT, "tray-connected.png"))
    for i in range(8):
        small_globe(amber, sweep=-90 + 45 * i).save(
            os.path.join(OUT, "frame%d.png" % (i + 1)))

    app_icon().save(os.path.join(OUT, "brackenfold.png"))
    icons = os.path.join(OUT, "..", "..", "..", "install", "icons")
    os.makedirs(icons, exist_ok=True)
    for size in THEME_ICON_SIZES:
        app_icon(size).save(os.path.join(icons, "brackenfold-%d.png" % size))


if __name__ == "__main__":
    main()
