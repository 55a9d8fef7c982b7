#!/usr/bin/env python3
"""Draws the five picture plates of the first-run and unlock screens.

Each scene is drawn in grey with ImageMagick, dithered to black and white,
and written as a 1-bit palette PNG in the interface's two colours: white and
the accent blue (#4c7fd0), blue where the scene is dark. The subject keeps to
the middle of the picture, since a plate is cropped at its sides to cover a
tall screen.

    python3 scripts/make_plates.py ui/art
"""
import subprocess
import sys
import tempfile
from pathlib import Path

BLUE = "#4c7fd0"


def grey(v):
    v = max(0, min(255, int(v)))
    return f"rgb({v},{v},{v})"


def sky(w, h, top, bottom, until):
    """A vertical gradient from `top` to `bottom` down to the row `until`."""
    return [f"-size {w}x{until} gradient:{grey(top)}-{grey(bottom)} -geometry +0+0 -composite"]


def render(name, w, h, background, layers, out_dir):
    with tempfile.TemporaryDirectory() as tmp:
        grey_png = Path(tmp) / "grey.png"
        base = ["convert", "-size", f"{w}x{h}", f"xc:{grey(background)}"]
        for g in GRADIENTS.get(name, []):
            base += g
        base += ["-draw", "\n".join(layers), "-colorspace", "Gray", str(grey_png)]
        subprocess.run(base, check=True)
        out = Path(out_dir) / f"{name}.png"
        subprocess.run(["convert", str(grey_png), "-dither", "FloydSteinberg", "-colors", "2", "-colorspace", "Gray",
                        "-threshold", "50%", "-fill", BLUE, "-opaque", "black", "-fill", "#ffffff", "-opaque", "white",
                        "-define", "png:bit-depth=1", "-define", "png:color-type=3", "-strip", str(out)], check=True)


def gradient(w, h, top, bottom, y0=0):
    return ["(", "-size", f"{w}x{h}", f"gradient:{grey(top)}-{grey(bottom)}", ")", "-geometry", f"+0+{y0}", "-composite"]


GRADIENTS = {}


def welcome(out):
    w, h = 304, 352
    GRADIENTS["welcome"] = [gradient(w, 262, 95, 240), gradient(w, 90, 225, 150, 262)]
    d = []
    # The sun behind the emperor, with a pale ring.
    d += [f"fill {grey(250)} circle 150,112 150,54", f"fill {grey(215)} circle 150,112 150,44",
          f"fill {grey(252)} circle 150,112 150,58"]
    # The balcony he stands on.
    d += [f"fill {grey(40)} rectangle 96,214 208,226", f"fill {grey(70)} rectangle 104,226 200,262"]
    for x in range(110, 200, 14):
        d.append(f"fill {grey(170)} rectangle {x},232 {x + 6},256")
    # The emperor: toga, cape, head with a laurel, the waving arm.
    d += [f"fill {grey(20)} polygon 132,132 170,132 182,214 122,214",
          f"fill {grey(45)} polygon 132,134 112,150 104,214 126,214",
          f"fill {grey(20)} circle 151,116 151,100",
          f"fill {grey(20)} polygon 164,138 172,132 198,84 190,80",
          f"fill {grey(20)} circle 196,78 196,70",
          f"fill {grey(20)} polygon 134,140 126,176 132,178 140,146"]
    for a in range(-60, 61, 24):
        d.append(f"fill {grey(20)} ellipse {151 + a // 4},{100 + abs(a) // 10} 4,2 0,360")
    d.append(f"fill {grey(235)} polygon 140,150 160,150 176,212 170,212 158,160 142,160")  # fold of the toga
    # The legions below: rows of crested helmets and raised spears, the far
    # rows paler.
    for row, (y, tone, step, r) in enumerate([(284, 110, 22, 6), (308, 60, 26, 8), (336, 15, 30, 10)]):
        off = 0 if row % 2 else step // 2
        for x in range(-10 + off, w + 20, step):
            d += [f"stroke {grey(tone)} stroke-width {1 + row} line {x + r + 2},{y - 34 - row * 6} {x + r + 2},{y + 6}",
                  "stroke none",
                  f"fill {grey(tone)} ellipse {x},{y} {r},{r} 180,360",
                  f"fill {grey(tone)} rectangle {x - r},{y} {x + r},{y + 3 * r}",
                  f"fill {grey(tone)} rectangle {x - 1},{y - r - 5} {x + 1},{y - r}",
                  f"fill {grey(tone)} ellipse {x},{y - r - 5} {r},{2 + row} 180,360"]
    render("welcome", w, h, 200, d, out)


def tablet(out):
    w, h = 272, 346
    GRADIENTS["tablet"] = [gradient(w, 240, 90, 230), gradient(w, 106, 120, 50, 240)]
    d = [f"fill {grey(70)} polygon 40,300 232,300 252,346 20,346"]  # plinth shadow
    d += [f"fill {grey(250)} roundrectangle 70,50 202,300 60,40",
          f"fill none stroke {grey(60)} stroke-width 2 roundrectangle 80,60 192,290 52,34", "stroke none"]
    for i, y in enumerate(range(104, 280, 22)):
        x0 = 94 + (i % 2) * 6
        x = x0
        for j, wd in enumerate([22, 14, 30, 18, 26, 12][(i % 3):] + [20, 16]):
            if x + wd > 180:
                break
            d.append(f"fill {grey(35)} rectangle {x},{y} {x + wd},{y + 5}")
            x += wd + 7
    render("tablet", w, h, 200, d, out)


def keys(out):
    w, h = 292, 346
    GRADIENTS["keys-tall"] = [gradient(w, 200, 90, 225)]
    d = [f"fill {grey(60)} polygon 0,236 292,214 292,346 0,346",
         f"fill {grey(45)} polygon 40,60 252,46 262,300 30,316",
         f"fill {grey(95)} polygon 40,60 252,46 254,58 42,72",
         f"fill {grey(30)} polygon 30,316 262,300 262,310 30,326"]
    for (cx, cy, tilt) in [(108, 96, 0), (186, 128, 0)]:
        # bow, stem and bit of an old key
        d += [f"fill {grey(252)} circle {cx},{cy} {cx},{cy - 24}", f"fill {grey(60)} circle {cx},{cy} {cx},{cy - 11}",
              f"fill {grey(252)} rectangle {cx - 5},{cy + 20} {cx + 5},{cy + 150}",
              f"fill {grey(252)} rectangle {cx + 5},{cy + 122} {cx + 24},{cy + 132}",
              f"fill {grey(252)} rectangle {cx + 5},{cy + 138} {cx + 20},{cy + 150}",
              f"fill {grey(252)} rectangle {cx - 9},{cy + 30} {cx + 9},{cy + 36}"]
    render("keys-tall", w, h, 200, d, out)


def gate(out):
    w, h = 312, 346
    GRADIENTS["gate-tall"] = [gradient(w, 346, 25, 120)]
    d = []
    for (x, y) in [(30, 30), (80, 18), (250, 40), (280, 90), (40, 110), (200, 20), (130, 60), (20, 180), (290, 160)]:
        d.append(f"fill {grey(255)} rectangle {x},{y} {x + 1},{y + 1}")
    d += [f"fill {grey(250)} circle 246,60 246,44", f"fill {grey(40)} circle 254,54 254,40"]  # crescent moon
    # The gate: towers, the arch with its stones, light beyond.
    d += [f"fill {grey(140)} rectangle 50,110 262,346", f"fill {grey(110)} rectangle 40,96 272,112"]
    for x in range(44, 270, 22):
        d.append(f"fill {grey(140)} rectangle {x},82 {x + 12},96")
    d += [f"fill {grey(245)} roundrectangle 106,170 206,420 50,50"]
    for a in range(0, 181, 20):
        import math
        r1, r2 = 50, 64
        cx, cy = 156, 220
        x1, y1 = cx - r1 * math.cos(math.radians(a)), cy - r1 * math.sin(math.radians(a))
        x2, y2 = cx - r2 * math.cos(math.radians(a)), cy - r2 * math.sin(math.radians(a))
        d.append(f"stroke {grey(60)} stroke-width 2 line {x1:.0f},{y1:.0f} {x2:.0f},{y2:.0f}")
    d += ["stroke none"]
    for y in range(130, 346, 18):
        for x in range(56 + (y // 18 % 2) * 14, 100, 28):
            d.append(f"stroke {grey(95)} stroke-width 1 line {x},{y} {x + 20},{y}")
        for x in range(214 + (y // 18 % 2) * 14, 262, 28):
            d.append(f"stroke {grey(95)} stroke-width 1 line {x},{y} {x + 20},{y}")
    d += ["stroke none", f"fill {grey(200)} polygon 106,346 206,346 240,346 72,346"]
    render("gate-tall", w, h, 40, d, out)


def unlock(out):
    w, h = 290, 492
    GRADIENTS["unlock"] = [gradient(w, 492, 100, 225)]
    d = []
    # The vault door: a round door in a square frame, with its bolts and wheel.
    d += [f"fill {grey(120)} rectangle 132,110 290,400", f"fill {grey(230)} circle 216,250 216,160",
          f"fill {grey(170)} circle 216,250 216,176", f"fill {grey(235)} circle 216,250 216,196",
          f"stroke {grey(40)} stroke-width 5 line 216,210 216,290", f"stroke {grey(40)} stroke-width 5 line 176,250 256,250",
          f"stroke {grey(40)} stroke-width 5 line 188,222 244,278", f"stroke {grey(40)} stroke-width 5 line 188,278 244,222",
          "stroke none", f"fill {grey(40)} circle 216,250 216,238"]
    import math
    for a in range(0, 360, 30):
        x = 216 + 80 * math.cos(math.radians(a))
        y = 250 + 80 * math.sin(math.radians(a))
        d.append(f"fill {grey(60)} circle {x:.0f},{y:.0f} {x:.0f},{y - 4:.0f}")
    # The floor.
    d += [f"fill {grey(80)} rectangle 0,400 290,492", f"fill {grey(150)} rectangle 0,400 290,406"]
    # The legionary: crested helmet, body armour, shield and spear.
    d += [f"stroke {grey(25)} stroke-width 4 line 120,60 120,452", "stroke none",
          f"fill {grey(25)} polygon 114,60 126,60 120,40",
          f"fill {grey(25)} circle 92,150 92,128",
          f"fill {grey(25)} ellipse 92,124 26,10 180,360",
          f"fill {grey(25)} polygon 70,118 114,118 112,112 72,112",
          f"fill {grey(235)} rectangle 86,146 100,158",
          f"fill {grey(25)} polygon 66,176 118,176 122,300 62,300",
          f"fill {grey(60)} polygon 62,300 122,300 126,330 58,330",
          f"fill {grey(25)} rectangle 68,330 84,450", f"fill {grey(25)} rectangle 100,330 116,450",
          f"fill {grey(25)} rectangle 62,446 88,456", f"fill {grey(25)} rectangle 96,446 122,456",
          f"fill {grey(25)} polygon 108,184 124,184 124,250 114,250"]
    for y in range(186, 296, 14):
        d.append(f"stroke {grey(200)} stroke-width 1 line 70,{y} 114,{y}")
    d += ["stroke none", f"fill {grey(240)} roundrectangle 20,190 74,330 12,12",
          f"fill {grey(40)} roundrectangle 24,194 70,326 10,10",
          f"fill {grey(240)} circle 47,260 47,250",
          f"stroke {grey(240)} stroke-width 3 line 47,200 47,246", f"stroke {grey(240)} stroke-width 3 line 47,274 47,320"]
    render("unlock", w, h, 200, d, out)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "ui/art"
    for draw in (welcome, tablet, keys, gate, unlock):
        draw(out)
