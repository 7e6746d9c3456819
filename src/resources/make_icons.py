#!/usr/bin/env python3
"""Draws the ribbon's button images and the application icon with ImageMagick.

The PNGs are committed; run this only to change a picture. Each image is drawn at twice its
size and scaled down, which smooths its edges.
"""
import math
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert"  # ImageMagick's own, not a stand-in
SCALE = 2  # drawn at twice the size
SIZE = 48
FONT = "DejaVu-Sans-Bold"


def render(name, draws, size=SIZE, grey=False):
    big = size * SCALE
    cmd = [CONVERT, "-size", f"{big}x{big}", "xc:none", "-strokewidth", "1"]
    for d in draws:
        cmd += d
    cmd += ["-resize", f"{size}x{size}", "-strip"]
    if grey:
        cmd += ["-colorspace", "Gray", "-define", "png:color-type=4", "-depth", "8",
                os.path.join(HERE, name)]
    else:
        cmd += ["-depth", "8", "PNG32:" + os.path.join(HERE, name)]
    subprocess.run(cmd, check=True)


def draw(fill, stroke, width, primitive):
    return ["-fill", fill, "-stroke", stroke, "-strokewidth", str(width), "-draw", primitive]


def text(colour, size, x, y, words):
    return ["-font", FONT, "-pointsize", str(size), "-fill", colour, "-stroke", "none",
            "-draw", f"text {x},{y} '{words}'"]


def pts(points):
    return " ".join(f"{x:.1f},{y:.1f}" for x, y in points)


def page(fill, border):
    # a sheet with a folded top-right corner
    return [draw(fill, border, 3, f"polygon {pts([(16, 6), (60, 6), (80, 26), (80, 90), (16, 90)])}"),
            draw("#ffffff80", border, 3, f"polygon {pts([(60, 6), (60, 26), (80, 26)])}")]


def gear(cx, cy, r, teeth, colour, hole_colour):
    out = []
    for i in range(teeth):
        a = 360.0 * i / teeth
        out.append(draw(colour, "none", 0,
                        f"translate {cx},{cy} rotate {a} rectangle -4,{-r - 6} 4,{-r + 2}"))
    out.append(draw(colour, "none", 0, f"circle {cx},{cy} {cx + r},{cy}"))
    out.append(draw(hole_colour, "none", 0, f"circle {cx},{cy} {cx + r * 0.4},{cy}"))
    return out


def pencil():
    # lying diagonally over the sheet's lower right, tip pointing down-left
    body = [(88, 44), (96, 52), (66, 82), (58, 74)]
    tip = [(58, 74), (66, 82), (54, 86)]
    return [draw("#f08c2e", "#9c5314", 2, f"polygon {pts(body)}"),
            draw("#f4dcb4", "#9c5314", 2, f"polygon {pts(tip)}"),
            draw("#3a3a3a", "none", 0, f"polygon {pts([(57, 81), (59, 84), (54, 86)])}")]


def arrow_head(tip, direction, length, half_width):
    dx, dy = direction
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    bx, by = tip[0] - dx * length, tip[1] - dy * length
    return [tip, (bx - dy * half_width, by + dx * half_width), (bx + dy * half_width, by - dx * half_width)]


def plug(x, joined):
    # plug body with two prongs pointing right, cable to the left
    out = [draw("#111111", "none", 0, f"rectangle 0,44 {x},52"),
           draw("#111111", "none", 0, f"roundrectangle {x},30 {x + 28},66 4,4"),
           draw("#111111", "none", 0, f"rectangle {x + 28},36 {x + 40},42"),
           draw("#111111", "none", 0, f"rectangle {x + 28},54 {x + 40},60")]
    return out


def socket(x):
    return [draw("#111111", "none", 0, f"roundrectangle {x},26 {x + 26},70 4,4"),
            draw("#111111", "none", 0, f"rectangle {x + 26},44 96,52")]


def main():
    render("gfx_offline_open2.png", [
        draw("#f7f1dc", "#8a7a55", 3, "rectangle 18,14 70,80"),
        draw("#efe4c0", "#8a7a55", 3, "roundrectangle 12,6 76,16 5,5"),
        draw("#efe4c0", "#8a7a55", 3, "roundrectangle 12,78 76,88 5,5"),
        text("#5a4a25", 17, 22, 36, "*.kvl"),
        draw("#2d5fa8", "#1b3d70", 2, "roundrectangle 50,48 92,92 4,4"),
        draw("#c9d3e0", "none", 0, "rectangle 60,48 82,64"),
        draw("#2d5fa8", "none", 0, "rectangle 74,51 79,61"),
        draw("#ffffff", "none", 0, "rectangle 56,72 86,92"),
    ])
    render("gfx_offline_start.png", [
        draw("#2ea043", "#1c7a30", 4, f"polygon {pts([(26, 14), (82, 48), (26, 82)])}"),
    ])
    render("gfx_offline_stop.png", [draw("#d93a3a", "#a82424", 4, "roundrectangle 18,18 78,78 8,8")])
    render("gfx_offline_pause.png", [
        draw("#f2c12e", "#c29512", 4, "roundrectangle 20,16 42,80 4,4"),
        draw("#f2c12e", "#c29512", 4, "roundrectangle 54,16 76,80 4,4"),
    ])
    render("gfx_online_connect.png", plug(12, True) + socket(52), grey=True)
    render("gfx_online_disconnect.png", plug(4, False) + socket(66) + [
        draw("none", "#e0a010", 3, "line 54,28 60,20"),
        draw("none", "#e0a010", 3, "line 55,48 63,48"),
        draw("none", "#e0a010", 3, "line 54,68 60,76"),
    ])
    render("gfx_online_firmware2.png", page("#dce9fb", "#2d6fc4") + gear(46, 58, 16, 8, "#2d6fc4", "#dce9fb")
           + [text("#1b4f96", 15, 19, 30, "*.kfw")])
    render("gfx_online_alvl.png", [
        draw("none", "#7a7a7a", 8, "ellipse 44,40 16,18 180,360"),
        draw("none", "#7a7a7a", 8, "line 28,40 28,46"),
        draw("none", "#7a7a7a", 8, "line 60,40 60,46"),
        draw("#f2c12e", "#b8900f", 3, "roundrectangle 16,44 72,88 6,6"),
        draw("#3a3a3a", "none", 0, "circle 44,60 44,66"),
        draw("#3a3a3a", "none", 0, "rectangle 41,62 47,76"),
        draw("none", "#6b7785", 5, "circle 80,62 80,70"),
        draw("none", "#6b7785", 5, "line 80,70 80,92"),
        draw("none", "#6b7785", 5, "line 80,84 88,84"),
        draw("none", "#6b7785", 5, "line 80,91 87,91"),
    ])
    # open circle, clockwise, ending upper right with its arrow head
    cx, cy, r, end = 48, 50, 28, 320
    ex, ey = cx + r * math.cos(math.radians(end)), cy + r * math.sin(math.radians(end))
    d = (-math.sin(math.radians(end)), math.cos(math.radians(end)))
    tip = (ex + d[0] * 12, ey + d[1] * 12)
    render("gfx_adsb_reset_view.png", [
        draw("none", "#2d7bd6", 10, f"ellipse {cx},{cy} {r},{r} 20,{end}"),
        draw("#2d7bd6", "#2d7bd6", 2, f"polygon {pts(arrow_head(tip, d, 24, 14))}"),
    ])
    frame = [draw("none", "#d23b3b", 6, "rectangle 32,32 64,64")]
    for (sx, sy), (tx, ty) in [((28, 28), (8, 8)), ((68, 28), (88, 8)), ((28, 68), (8, 88)), ((68, 68), (88, 88))]:
        frame.append(draw("none", "#d23b3b", 6, f"line {sx},{sy} {tx + (sx - tx) * 0.3:.1f},{ty + (sy - ty) * 0.3:.1f}"))
        frame.append(draw("#d23b3b", "#d23b3b", 1, f"polygon {pts(arrow_head((tx, ty), (tx - sx, ty - sy), 16, 10))}"))
    render("gfx_adsb_toggle_table.png", frame)
    render("gfx_adsb_position.png", [
        draw("#2ea043", "#1c7a30", 3, f"polygon {pts([(27, 44), (69, 44), (48, 90)])}"),
        draw("#2ea043", "#1c7a30", 3, "circle 48,36 48,12"),
        draw("#2ea043", "none", 0, "rectangle 30,36 66,50"),
        draw("#ffffff", "none", 0, "circle 48,36 48,26"),
    ])
    render("gfx_settings_icon.png", [
        draw("none", "#6b7785", 12, "line 24,74 56,42"),
        draw("none", "#6b7785", 10, "ellipse 64,32 14,14 0,270"),
        draw("#6b7785", "none", 0, "circle 22,76 22,84"),
        draw("none", "#2ea043", 9, f"polyline {pts([(50, 72), (62, 84), (86, 56)])}"),
    ])
    render("gfx_start_log_to_file.png", page("#ffe79a", "#c8a23a") + [
        text("#6b5214", 15, 19, 30, "*.kvl"),
        draw("#2d7bd6", "#1b4f96", 2, f"polygon {pts([(24, 46), (48, 60), (24, 74)])}"),
    ] + pencil())
    render("gfx_stop_log_to_file.png", page("#ffe79a", "#c8a23a") + [
        text("#6b5214", 15, 19, 30, "*.kvl"),
        draw("#d93a3a", "#a82424", 2, "roundrectangle 24,48 46,70 3,3"),
    ] + pencil())

    # the application icon: an aircraft over radar rings on a dark tile
    plane = [(0, -44), (6, -34), (6, -10), (44, 12), (44, 21), (6, 9), (6, 28), (16, 36), (16, 43),
             (0, 39), (-16, 43), (-16, 36), (-6, 28), (-6, 9), (-44, 21), (-44, 12), (-6, -10), (-6, -34)]
    rings = [draw("none", "#4fb3d9", 3, f"circle 128,128 {128 + rr},128") for rr in (36, 68, 100)]
    render("app_icon.png", [
        draw("#173a5e", "none", 0, "roundrectangle 8,8 248,248 40,40"),
    ] + rings + [
        draw("none", "#7fd3f0", 4, "line 128,128 200,56"),
        draw("#ffffff", "#0e2740", 3, f"translate 128,128 rotate 45 scale 1.9,1.9 polygon {pts(plane)}"),
    ], size=128)


if __name__ == "__main__":
    main()
