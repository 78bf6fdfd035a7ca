#!/usr/bin/env python3
"""Draws every image of the launcher's skin.

    python3 tools/make_images.py [theme folder]

The theme folder defaults to resources/themes/default beside this script. Shapes are
described by signed distance functions and painted with one pixel of anti-aliasing, so every
picture is made here from code; PNG files are written with zlib and struct only. The output
is committed: run the script again after changing a drawing.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# Canvas and PNG output


class Canvas:
    """RGBA pixels, premultiplied floats in 0..1, composited with "over"."""

    def __init__(self, width, height):
        self.w = width
        self.h = height
        self.px = [0.0] * (width * height * 4)

    def blend(self, x, y, r, g, b, a):
        if a <= 0.0:
            return
        i = (y * self.w + x) * 4
        px = self.px
        keep = 1.0 - a
        px[i] = r * a + px[i] * keep
        px[i + 1] = g * a + px[i + 1] * keep
        px[i + 2] = b * a + px[i + 2] * keep
        px[i + 3] = a + px[i + 3] * keep

    def draw(self, shape, paint, box=None):
        """Fills the shape (signed distance, negative inside) with paint(x, y) -> rgba."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                cover = 0.5 - shape(cx, cy)
                if cover <= 0.0:
                    continue
                r, g, b, a = paint(cx, cy)
                self.blend(x, y, r, g, b, a * min(1.0, cover))

    def opaque(self):
        return all(self.px[i] >= 0.999 for i in range(3, len(self.px), 4))


def _filtered(rows, stride, bpp):
    """Per row the cheapest of the None, Sub and Up filters (smallest sum of deltas)."""
    out = bytearray()
    previous = bytes(stride)
    for row in rows:
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(stride))
        up = bytes((a - b) & 0xFF for a, b in zip(row, previous))
        best, kind = row, 0
        cost = sum(v if v < 128 else 256 - v for v in row)
        for candidate, k in ((sub, 1), (up, 2)):
            c = sum(v if v < 128 else 256 - v for v in candidate)
            if c < cost:
                best, kind, cost = candidate, k, c
        out.append(kind)
        out += best
        previous = row
    return bytes(out)


def write_png(canvas, path):
    rgb_only = canvas.opaque()
    bpp = 3 if rgb_only else 4
    rows = []
    px = canvas.px
    for y in range(canvas.h):
        row = bytearray()
        for x in range(canvas.w):
            i = (y * canvas.w + x) * 4
            a = px[i + 3]
            if a <= 0.0:
                row += b"\0" * bpp
                continue
            inv = 1.0 / a
            for k in range(3):
                row.append(max(0, min(255, int(px[i + k] * inv * 255.0 + 0.5))))
            if not rgb_only:
                row.append(max(0, min(255, int(a * 255.0 + 0.5))))
        rows.append(bytes(row))
    data = _filtered(rows, canvas.w * bpp, bpp)

    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 2 if rgb_only else 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


# ---------------------------------------------------------------------------------------------
# Shapes (signed distances) and paints


def rounded_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius

    def shape(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return shape


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - width / 2.0


def capsule(ax, ay, bx, by, radius):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy or 1e-9

    def shape(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - radius

    return shape


def polygon(points):
    """A convex polygon, points in either winding order."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1]
               for i in range(n))
    sign = -1.0 if area > 0 else 1.0
    edges = []
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        length = math.hypot(bx - ax, by - ay) or 1e-9
        edges.append((ax, ay, (by - ay) / length * sign, -(bx - ax) / length * sign))

    def shape(x, y):
        return max(-((x - ax) * nx + (y - ay) * ny) for ax, ay, nx, ny in edges)

    return shape


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, hole):
    return lambda x, y: max(shape(x, y), -hole(x, y))


def intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def outline(shape, width):
    return lambda x, y: abs(shape(x, y) + width / 2.0) - width / 2.0


def rgba(hex_color, alpha=1.0):
    h = hex_color.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, alpha)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def solid(color):
    return lambda x, y: color


def vertical(y0, y1, top, bottom):
    span = (y1 - y0) or 1.0
    return lambda x, y: mix(top, bottom, (y - y0) / span)


def box_of(x0, y0, x1, y1, pad=2):
    return (x0 - pad, y0 - pad, x1 + pad, y1 + pad)


# ---------------------------------------------------------------------------------------------
# Palette

GOLD_LIGHT = rgba("#FFE08A")
GOLD = rgba("#FFC94D")
GOLD_DEEP = rgba("#E8992A")
INK = rgba("#1C2430")
WHITE = rgba("#FFFFFF")
TEAL = rgba("#2B6C7A")
NAVY = rgba("#0B1A2E")


def with_alpha(color, alpha):
    return (color[0], color[1], color[2], alpha)


# ---------------------------------------------------------------------------------------------
# Drawings


def emblem(c, x0, y0, w, h, accent):
    """The game's emblem: a diamond crest between two swept wings, with a gem of the accent."""
    cx, cy = x0 + w / 2.0, y0 + h / 2.0
    s = min(w / 182.0, h / 126.0)
    # Wings: three feathers on each side, fanning out and down from the crest.
    for side in (-1, 1):
        for k, (angle, length, width) in enumerate(((14, 70, 7.5), (-4, 64, 6.5), (-22, 54, 5.5))):
            a = math.radians(angle)
            ax, ay = cx + side * 18 * s, cy + (-6 + 9 * k) * s
            bx = ax + side * math.cos(a) * length * s
            by = ay - math.sin(a) * length * s
            feather = capsule(ax, ay, bx, by, width * s)
            tone = mix(GOLD_LIGHT, GOLD_DEEP, k / 2.0)
            c.draw(feather, vertical(cy - 50 * s, cy + 40 * s, tone, with_alpha(GOLD_DEEP, 1.0)),
                   box_of(min(ax, bx) - 9 * s, min(ay, by) - 9 * s, max(ax, bx) + 9 * s,
                          max(ay, by) + 9 * s))
            tip = circle(bx, by, width * s * 0.55)
            c.draw(tip, solid(with_alpha(accent, 0.9)),
                   box_of(bx - 6 * s, by - 6 * s, bx + 6 * s, by + 6 * s))
    # Crest: an outer diamond, a dark inner diamond and the gem.
    outer = polygon([(cx, cy - 52 * s), (cx + 34 * s, cy), (cx, cy + 56 * s), (cx - 34 * s, cy)])
    c.draw(outer, vertical(cy - 52 * s, cy + 56 * s, GOLD_LIGHT, GOLD_DEEP),
           box_of(cx - 36 * s, cy - 54 * s, cx + 36 * s, cy + 58 * s))
    inner = polygon([(cx, cy - 40 * s), (cx + 24 * s, cy), (cx, cy + 43 * s), (cx - 24 * s, cy)])
    c.draw(inner, vertical(cy - 40 * s, cy + 43 * s, rgba("#1E3A4C"), rgba("#0C1B26")),
           box_of(cx - 26 * s, cy - 42 * s, cx + 26 * s, cy + 45 * s))
    gem = polygon([(cx, cy - 16 * s), (cx + 11 * s, cy), (cx, cy + 18 * s), (cx - 11 * s, cy)])
    lighter = mix(accent, WHITE, 0.45)
    c.draw(gem, vertical(cy - 16 * s, cy + 18 * s, lighter, accent),
           box_of(cx - 13 * s, cy - 18 * s, cx + 13 * s, cy + 20 * s))
    spark = capsule(cx - 3 * s, cy - 8 * s, cx - 1 * s, cy - 4 * s, 1.2 * s)
    c.draw(spark, solid(with_alpha(WHITE, 0.8)),
           box_of(cx - 6 * s, cy - 11 * s, cx + 2 * s, cy - 1 * s))


def background(width, height):
    """The main window: dusk sky, a sun glow, three mountain ridges and wind lines."""
    c = Canvas(width, height)
    sky_top, sky_mid, sky_low = rgba("#0B1A2E"), rgba("#173F5A"), rgba("#3A7C84")
    glow = rgba("#FFD27A")
    sun_x, sun_y, sun_r = width * 0.74, height * 0.36, height * 0.55

    def ridge(base, waves):
        return [base + sum(amp * math.sin(x / period + phase) for amp, period, phase in waves)
                for x in range(width)]

    ridges = [
        (ridge(height * 0.56, ((26, 150, 0.3), (14, 61, 1.7), (6, 23, 0.2))), rgba("#24586A")),
        (ridge(height * 0.66, ((30, 210, 2.1), (12, 77, 0.4), (5, 29, 1.1))), rgba("#163D4D")),
        (ridge(height * 0.78, ((22, 260, 4.0), (10, 90, 2.5), (4, 33, 0.7))), rgba("#0C2431")),
    ]
    streaks = [(height * 0.18, 90, 0.006, 0.10), (height * 0.27, 60, 0.004, 0.07),
               (height * 0.44, 40, 0.005, 0.08)]
    px = c.px
    for y in range(height):
        cy = y + 0.5
        t = cy / height
        base = mix(sky_top, sky_mid, t / 0.45) if t < 0.45 else mix(sky_mid, sky_low, (t - 0.45) / 0.3)
        # Dark bands behind the caption and the bottom rows keep the texts readable.
        shade = 0.35 * max(0.0, 1.0 - cy / 30.0) + 0.6 * max(0.0, (cy - height * 0.68) / (height * 0.32))
        for x in range(width):
            cx = x + 0.5
            r, g, b = base[0], base[1], base[2]
            d = math.hypot(cx - sun_x, (cy - sun_y) * 1.25) / sun_r
            if d < 1.0:
                k = (1.0 - d) ** 2.2 * 0.5
                r, g, b = min(1.0, r + glow[0] * k), min(1.0, g + glow[1] * k * 0.85), b + glow[2] * k * 0.4
            for sy, amp, freq, alpha in streaks:
                line = sy + amp * math.sin(cx * freq + sy)
                dist = abs(cy - line)
                if dist < 1.5:
                    k = alpha * (1.5 - dist) / 1.5 * (0.5 + 0.5 * math.sin(cx * 0.011 + sy))
                    r, g, b = r + (1 - r) * k, g + (1 - g) * k, b + (1 - b) * k
            for heights, tone in ridges:
                cover = max(0.0, min(1.0, cy - heights[x] + 0.5))
                if cover > 0.0:
                    depth = min(1.0, (cy - heights[x]) / 220.0)
                    tr, tg, tb = (tone[0] * (1 - 0.4 * depth), tone[1] * (1 - 0.4 * depth),
                                  tone[2] * (1 - 0.4 * depth))
                    r, g, b = r + (tr - r) * cover, g + (tg - g) * cover, b + (tb - b) * cover
            k = min(0.85, shade)
            i = (y * width + x) * 4
            px[i], px[i + 1], px[i + 2], px[i + 3] = r * (1 - k), g * (1 - k), b * (1 - k), 1.0
    return c


def caption_button(kind, state, on_light=False):
    """A caption button; on_light gives the dark-ink form for the light dialog cards."""
    size = 30
    c = Canvas(size, size)
    if kind == "close":
        backdrop = {"hovered": rgba("#E5484D", 0.92), "pushed": rgba("#B8383C", 0.95)}
    else:
        backdrop = {"hovered": rgba("#FFFFFF", 0.16), "pushed": rgba("#FFFFFF", 0.08)}
    if state in backdrop:
        c.draw(rounded_rect(1, 1, 29, 29, 4), solid(backdrop[state]))
    if state != "normal":
        ink = WHITE
    else:
        ink = rgba("#6B7581") if on_light else rgba("#C9D1DA", 0.95)
    if kind == "close":
        icon = union(capsule(10, 10, 20, 20, 0.9), capsule(20, 10, 10, 20, 0.9))
    elif kind == "min":
        icon = capsule(10, 15.5, 20, 15.5, 0.9)
    else:
        teeth = [capsule(15 + 6.2 * math.cos(a), 15 + 6.2 * math.sin(a),
                         15 + 8.6 * math.cos(a), 15 + 8.6 * math.sin(a), 1.5)
                 for a in (math.radians(i * 45 + 22.5) for i in range(8))]
        icon = union(ring(15, 15, 5.0, 2.6), *teeth)
        icon = subtract(icon, circle(15, 15, 2.2))
    c.draw(icon, solid(ink))
    return c


def round_button(size, glyph, state, filled):
    """A round icon button: the transfer controls of the state row and the pre-download area."""
    c = Canvas(size, size)
    m = size / 2.0
    r = m - 1.5
    if filled:
        tops = {"normal": GOLD_LIGHT, "hovered": rgba("#FFEDB5"), "pushed": GOLD}
        bottoms = {"normal": GOLD_DEEP, "hovered": GOLD, "pushed": rgba("#C77E1C")}
        c.draw(circle(m, m, r), vertical(0, size, tops[state], bottoms[state]))
        ink = INK
    else:
        fill = {"normal": 0.14, "hovered": 0.26, "pushed": 0.36}[state]
        c.draw(circle(m, m, r), solid(rgba("#FFFFFF", fill)))
        c.draw(ring(m, m, r - 0.6, 1.3), solid(rgba("#FFFFFF", 0.65)))
        ink = GOLD if state == "hovered" else WHITE
    u = size / 40.0
    if glyph == "pause":
        shape = union(rounded_rect(m - 7 * u, m - 8 * u, m - 2.5 * u, m + 8 * u, 1.2 * u),
                      rounded_rect(m + 2.5 * u, m - 8 * u, m + 7 * u, m + 8 * u, 1.2 * u))
    elif glyph == "play":
        shape = polygon([(m - 5 * u, m - 9 * u), (m + 9 * u, m), (m - 5 * u, m + 9 * u)])
    else:
        shape = union(capsule(m, m - 10 * u, m, m + 2 * u, 1.8 * u),
                      polygon([(m - 7.5 * u, m - 0.5 * u), (m + 7.5 * u, m - 0.5 * u),
                               (m, m + 8 * u)]),
                      capsule(m - 9 * u, m + 10.5 * u, m + 9 * u, m + 10.5 * u, 1.3 * u))
    c.draw(shape, solid(ink))
    return c


def text_button(width, height, scheme, state):
    """A button face for a caption drawn by the skin: blue, grey, yellow or the game's gold."""
    c = Canvas(width, height)
    radius = min(10.0, height / 5.0)
    # Per scheme the top and bottom of the face for normal, hovered, pushed and disabled. Grey
    # is a slate that carries light captions on the light dialog cards.
    schemes = {
        "blue": (("#5AA2FF", "#2F6FD6"), ("#79B5FF", "#3E80E6"), ("#2F6FD6", "#2559AD"),
                 ("#BCCDE4", "#A3B6D0")),
        "gray": (("#7D8792", "#5F6873"), ("#8C96A1", "#6C7580"), ("#5F6873", "#4E5660"),
                 ("#C6CBD1", "#B2B8BF")),
        "yellow": (("#FFE07A", "#F5AE23"), ("#FFEA9E", "#FBBE3D"), ("#F5AE23", "#DA931A"),
                   ("#E6DCC0", "#CDBF98")),
        "game": (("#FFE27E", "#F0A51F"), ("#FFEEA8", "#F9B840"), ("#F0A51F", "#D28A16"),
                 ("#A3A9B1", "#767C85")),
        # A light face with a blue rim: the quieter buttons inside the settings pages.
        "line": (("#FFFFFF", "#F2F6FB"), ("#F2F7FF", "#E3EDFC"), ("#E1EBFA", "#D5E2F6"),
                 ("#F4F5F7", "#ECEEF1")),
    }
    index = {"normal": 0, "hovered": 1, "pushed": 2, "disabled": 3}[state]
    top, bottom = schemes[scheme][index]
    inset = 1.0 if state == "pushed" else 0.0
    face = rounded_rect(0.5, 0.5 + inset, width - 0.5, height - 0.5, radius)
    c.draw(face, vertical(0, height, rgba(top), rgba(bottom)))
    if scheme == "line":
        rim = {"normal": "#3E80E6", "hovered": "#2F6FD6", "pushed": "#2559AD",
               "disabled": "#C5CBD1"}[state]
        c.draw(outline(face, 1.3), solid(rgba(rim)))
    elif scheme == "game":
        # An inner line and a soft highlight give the large button some depth.
        c.draw(outline(rounded_rect(4, 4 + inset, width - 4, height - 4, radius - 3), 1.2),
               solid(rgba("#FFFFFF", 0.45 if state != "disabled" else 0.25)))
        c.draw(intersect(face, rounded_rect(6, 6 + inset, width - 6, height * 0.45, radius - 4)),
               solid(rgba("#FFFFFF", 0.16)))
    else:
        c.draw(outline(face, 1.0), solid(rgba("#000000", 0.12)))
    return c


def check_box(state, round_shape):
    c = Canvas(20, 20)
    selected = state.startswith("selected")
    hot = state.endswith("hovered")
    frame = circle(10, 10, 8.5) if round_shape else rounded_rect(1.5, 1.5, 18.5, 18.5, 3.5)
    if selected and not round_shape:
        c.draw(frame, solid(GOLD_LIGHT if hot else GOLD))
        c.draw(union(capsule(5.5, 10.2, 8.6, 13.3, 1.2), capsule(8.6, 13.3, 14.5, 6.8, 1.2)),
               solid(INK))
        return c
    c.draw(frame, solid(rgba("#FFFFFF", 0.95)))
    edge = GOLD if (hot or selected) else rgba("#A2A2A2")
    c.draw(outline(frame, 1.4), solid(edge))
    if selected:
        c.draw(circle(10, 10, 4.3), solid(GOLD_DEEP if not hot else GOLD))
    return c


def link_button(glyph, state):
    c = Canvas(40, 40)
    hot = state == "hovered"
    c.draw(circle(20, 20, 18.5), solid(GOLD if hot else rgba("#FFFFFF", 0.12)))
    if not hot:
        c.draw(ring(20, 20, 18, 1.2), solid(rgba("#FFFFFF", 0.4)))
    ink = INK if hot else rgba("#FFFFFF", 0.9)
    if glyph == "community":
        bubble = union(rounded_rect(10, 11, 30, 26, 5),
                       polygon([(14, 24), (20, 24), (13, 31)]))
        c.draw(bubble, solid(ink))
        dots = union(circle(15, 18.5, 1.7), circle(20, 18.5, 1.7), circle(25, 18.5, 1.7))
        c.draw(dots, solid(GOLD if hot else rgba("#1C3444")))
    else:
        # The upper arc and the right side of a ring, running into the stem.
        hook = intersect(ring(20, 15.5, 5.2, 2.8), lambda x, y: y - 15.5 if x < 20 else -1.0)
        stem = capsule(20, 20.7, 20, 23.2, 1.4)
        c.draw(union(hook, stem, circle(20, 28.2, 1.8)), solid(ink))
    return c


def hint_panel(width, height):
    c = Canvas(width, height)
    panel = rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 6)
    c.draw(panel, vertical(0, height, rgba("#14283A", 0.82), rgba("#0A1622", 0.86)))
    c.draw(outline(panel, 1.0), solid(with_alpha(GOLD, 0.55)))
    return c


def finish_mark(size):
    c = Canvas(size, size)
    m = size / 2.0
    c.draw(circle(m, m, m - 1.5), vertical(0, size, rgba("#5BD58F"), rgba("#249A5A")))
    u = size / 44.0
    c.draw(union(capsule(m - 9 * u, m + 0.5 * u, m - 3 * u, m + 6.5 * u, 2.2 * u),
                 capsule(m - 3 * u, m + 6.5 * u, m + 10 * u, m - 7 * u, 2.2 * u)), solid(WHITE))
    return c


def folder_button(state):
    c = Canvas(34, 25)
    c.draw(rounded_rect(0.5, 0.5, 33.5, 24.5, 4),
           solid(rgba("#FFFFFF", 0.16 if state == "normal" else 0.30)))
    ink = WHITE if state == "normal" else GOLD
    body = union(rounded_rect(9, 9, 25, 19, 1.5), rounded_rect(9, 6.5, 16, 10, 1.2))
    c.draw(body, solid(ink))
    c.draw(rounded_rect(10.5, 11, 23.5, 17.5, 0.8), solid(rgba("#000000", 0.25)))
    return c


def bar(width, height, top, bottom, highlight):
    c = Canvas(width, height)
    c.draw(lambda x, y: -1.0, vertical(0, height, top, bottom))
    if highlight:
        c.draw(lambda x, y: 0.0 if y < height * 0.3 else 1.0, solid(rgba("#FFFFFF", 0.35)))
    return c


def dialog_panel(width, height, pattern):
    """A light dialog card with rounded corners, a gold rule along the top and faint wind
    lines (or, for the pre-download dialog, a fine diagonal pattern)."""
    c = Canvas(width, height)
    card = rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 12)
    c.draw(card, vertical(0, height, rgba("#FAFBFC"), rgba("#ECEFF3")))
    c.draw(intersect(card, lambda x, y: y - 5.0), vertical(0, 5, GOLD, GOLD_DEEP))
    if pattern:
        stripes = lambda x, y: abs(((x + y) % 14.0) - 7.0) - 0.6
        c.draw(intersect(card, intersect(stripes, lambda x, y: 6.0 - y)),
               solid(with_alpha(GOLD, 0.2)))
    else:
        for k, (base, amp) in enumerate(((height * 0.62, 18), (height * 0.74, 12))):
            wave = (lambda b, a, k: lambda x, y: abs(y - b - a * math.sin(x / 90.0 + k)) - 0.7)(
                base, amp, k)
            c.draw(intersect(card, wave), solid(rgba("#2B6C7A", 0.10)))
    c.draw(outline(card, 1.0), solid(rgba("#000000", 0.10)))
    return c


def settings_panel(width, height, column, title_height, footer_height):
    """The settings window: a light card whose left column holds the tabs, with hairlines
    under the title row and above the buttons of the pages' side."""
    c = Canvas(width, height)
    card = rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 12)
    c.draw(card, vertical(0, height, rgba("#FAFBFC"), rgba("#F1F3F6")))
    c.draw(intersect(card, lambda x, y: y - 5.0), vertical(0, 5, GOLD, GOLD_DEEP))
    left = intersect(card, lambda x, y: max(x - column, title_height - y))
    c.draw(left, vertical(title_height, height, rgba("#EDF1F5"), rgba("#E6EBF0")))
    c.draw(lambda x, y: abs(y - title_height - 0.5) - 0.5, solid(rgba("#000000", 0.08)),
           (1, title_height - 1, width - 1, title_height + 2))
    rule = height - footer_height
    c.draw(lambda x, y: max(abs(y - rule - 0.5) - 0.5, column + 24 - x, x - (width - 24)),
           solid(rgba("#000000", 0.08)), (column, rule - 1, width, rule + 2))
    c.draw(outline(card, 1.0), solid(rgba("#000000", 0.10)))
    return c


def tab_face(width, height, state):
    """A tab of the settings list: hovered shows a soft tint, selected joins the page side
    with its light face and a gold bar at the left."""
    c = Canvas(width, height)
    if state == "selected":
        c.draw(lambda x, y: -1.0, solid(rgba("#FAFBFC")))
        c.draw(rounded_rect(0, 12, 4, height - 12, 2), vertical(12, height - 12, GOLD, GOLD_DEEP))
    else:
        c.draw(lambda x, y: -1.0, solid(rgba("#1C2430", 0.06)))
    return c


def field_frame(width, height, state, arrow):
    """The frame of an input: the number fields and, with an arrow, the language list."""
    c = Canvas(width, height)
    frame = rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 4)
    fill = rgba("#F1F3F5") if state == "disabled" else WHITE
    rim = {"normal": "#A2A2A2", "hovered": "#E8992A", "disabled": "#D0D4D9"}[state]
    c.draw(frame, solid(fill))
    c.draw(outline(frame, 1.2), solid(rgba(rim)))
    if arrow:
        ax, ay = width - 15.0, height / 2.0
        ink = rgba("#A2A2A2") if state == "disabled" else rgba("#4A525C")
        chevron = union(capsule(ax - 4.5, ay - 2.2, ax, ay + 2.3, 1.1),
                        capsule(ax, ay + 2.3, ax + 4.5, ay - 2.2, 1.1))
        c.draw(chevron, solid(ink))
    return c


def help_icon(size):
    """A small round question mark beside the headings of the settings pages."""
    c = Canvas(size, size)
    m = size / 2.0
    u = size / 18.0
    c.draw(circle(m, m, m - 0.5), solid(rgba("#A2A2A2")))
    hook = intersect(ring(m, 7.0 * u, 3.0 * u, 1.8 * u),
                     lambda x, y: y - 7.0 * u if x < m else -1.0)
    stem = capsule(m, 10.0 * u, m, 11.0 * u, 0.9 * u)
    c.draw(union(hook, stem, circle(m, 13.6 * u, 1.1 * u)), solid(WHITE))
    return c


def app_icon(size):
    c = Canvas(size, size)
    c.draw(rounded_rect(0.5, 0.5, size - 0.5, size - 0.5, size * 0.2),
           vertical(0, size, rgba("#1F4B5E"), rgba("#0B1A2E")))
    emblem(c, size * 0.04, size * 0.16, size * 0.92, size * 0.68, rgba("#3FC1C9"))
    return c


def age_badge():
    c = Canvas(56, 56)
    c.draw(circle(28, 28, 26.5), solid(rgba("#D62F2F")))
    c.draw(ring(28, 28, 23, 2.0), solid(WHITE))
    one = union(capsule(19, 20, 19, 36, 2.0), capsule(16, 23, 19, 20, 2.0))
    eight = union(ring(33, 23.5, 4.2, 3.0), ring(33, 32, 5.0, 3.0))
    c.draw(union(one, eight), solid(WHITE))
    return c


def publisher_logo():
    c = Canvas(150, 60)
    plate = rounded_rect(0.5, 0.5, 149.5, 59.5, 10)
    c.draw(plate, vertical(0, 60, rgba("#FFFFFF", 0.18), rgba("#FFFFFF", 0.06)))
    c.draw(outline(plate, 1.2), solid(rgba("#FFFFFF", 0.5)))
    peaks = union(polygon([(18, 44), (40, 14), (62, 44)]), polygon([(46, 44), (64, 22), (82, 44)]))
    c.draw(peaks, vertical(14, 44, GOLD_LIGHT, GOLD_DEEP))
    for k in range(3):
        c.draw(capsule(92, 22 + k * 8, 132 - k * 10, 22 + k * 8, 2.0), solid(rgba("#FFFFFF", 0.8)))
    return c


# ---------------------------------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    theme = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources",
                                                              "themes", "default")
    images = {}

    images["main/img_bg.png"] = background(1340, 750)
    accents = {"": "#3FC1C9", "_en": "#4F8DFF", "_ja": "#E0475B", "_zh_CN": "#F0603A",
               "_zh_TW": "#3DBE7A"}
    for suffix, accent in accents.items():
        logo = Canvas(182, 126)
        emblem(logo, 0, 0, 182, 126, rgba(accent))
        images["main/img_logo%s.png" % suffix] = logo
    images["main/img_logo_publisher.png"] = publisher_logo()
    images["main/img_icon_VN18Limit.png"] = age_badge()
    for state in ("normal", "hovered", "pushed", "disabled"):
        images["main/img_btn_game_%s.png" % state] = text_button(312, 92, "game", state)
    for state in ("normal", "hovered"):
        images["main/img_btn_ChangeInstallPath_%s.png" % state] = folder_button(state)
        images["main/img_link_community_%s.png" % state] = link_button("community", state)
        images["main/img_link_faq_%s.png" % state] = link_button("faq", state)
    images["main/img_predownloadBG.png"] = hint_panel(253, 44)
    images["main/img_finish.png"] = finish_mark(44)

    images["public/app_icon_128.png"] = app_icon(128)
    images["public/app_icon_32.png"] = app_icon(32)
    for state in ("normal", "hovered", "pushed"):
        for kind in ("close", "min", "settings"):
            images["public/btn_%s_%s.png" % (kind, state)] = caption_button(kind, state)
        images["public/btn_pause_%s.png" % state] = round_button(32, "pause", state, False)
        images["public/btn_play_%s.png" % state] = round_button(32, "play", state, False)
        for glyph in ("download", "play", "pause"):
            images["public/btn_predlc_%s_%s.png" % (glyph, state)] = round_button(
                44, glyph, state, True)
    for state in ("normal", "hovered", "selected", "selected_hovered"):
        images["public/check_%s.png" % state] = check_box(state, False)
        images["public/radio_%s.png" % state] = check_box(state, True)
    images["public/progress_bg.png"] = bar(256, 24, rgba("#FFFFFF", 0.16), rgba("#FFFFFF", 0.10),
                                           False)
    images["public/progress_fill.png"] = bar(256, 24, rgba("#FFFFFF"), rgba("#D9E4EE"), True)
    for state in ("normal", "hovered", "pushed", "disabled"):
        images["public/img_btn_blue_156x52_%s.png" % state] = text_button(156, 52, "blue", state)
        images["public/img_btn_gray_156x52_%s.png" % state] = text_button(156, 52, "gray", state)
        images["public/img_btn_blue_100x40_%s.png" % state] = text_button(100, 40, "blue", state)
        images["public/img_btn_yellow_388x84_%s.png" % state] = text_button(
            388, 84, "yellow", state)
        images["public/img_btn_line_250x36_%s.png" % state] = text_button(250, 36, "line", state)
    for state in ("normal", "hovered", "pushed"):
        images["public/btn_close_dark_%s.png" % state] = caption_button("close", state, True)
    for state in ("normal", "hovered", "disabled"):
        images["public/combo_%s.png" % state] = field_frame(180, 30, state, True)
    for state in ("normal", "disabled"):
        images["public/edit_%s.png" % state] = field_frame(114, 36, state, False)
    images["public/icon_help.png"] = help_icon(18)
    images["public/img_card_504x320.png"] = dialog_panel(504, 320, False)

    images["setup/bg.png"] = dialog_panel(584, 420, False)
    images["predlc/img_predownloadPatternBG.png"] = dialog_panel(580, 418, True)
    images["setting/bg.png"] = settings_panel(844, 540, 240, 60, 84)
    for state in ("hovered", "selected"):
        images["setting/tab_%s.png" % state] = tab_face(240, 54, state)

    total = 0
    for name in sorted(images):
        path = os.path.join(theme, name)
        write_png(images[name], path)
        total += os.path.getsize(path)
    print("%d images, %d bytes" % (len(images), total))


if __name__ == "__main__":
    main()
