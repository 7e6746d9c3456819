#!/usr/bin/env python3
"""Writes the overlay's three OBJ models next to this script: disk.obj, plane.obj, sphere.obj.

The program embeds the files at build time; run this only to change a model. Every face is a
triangle written as position//normal, one normal per face (the loader smooths them).

- disk: "outline" then "main", each a closed 32-sided cylinder around the z axis, the outline
  larger and turned inside out, so that with back faces culled it shows only as a rim.
- plane: "main" is a low-poly aircraft (nose towards +x, top towards +z, about 2 long and
  1.6 wide); "outline" is the same shape grown by OUTLINE and turned inside out. It is kept
  to few triangles: thousands of aircraft are drawn every frame by a software renderer.
- sphere: a unit icosahedron subdivided twice, no object name.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUTLINE = 0.085  # how far the aircraft's black shell stands out of its body, in model units
MITER_LIMIT = 2.0  # sharp tips of the shell stand out at most this many outlines


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def scale(a, s):
    return tuple(x * s for x in a)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(dot(a, a))
    return scale(a, 1.0 / n)


def centroid(points):
    return scale(tuple(map(sum, zip(*points))), 1.0 / len(points))


class Obj:
    """One named object: shared positions, one normal per triangle."""

    def __init__(self, name):
        self.name = name
        self.positions = []
        self.index = {}
        self.normals = []
        self.faces = []

    def pos(self, p):
        key = tuple(round(c, 5) for c in p)
        if key not in self.index:
            self.index[key] = len(self.positions)
            self.positions.append(key)
        return self.index[key]

    def tri(self, a, b, c, outward):
        """A triangle wound counter-clockwise seen from the side `outward` points to."""
        n = cross(sub(b, a), sub(c, a))
        if dot(n, outward) < 0:
            b, c = c, b
            n = scale(n, -1.0)
        self.normals.append(unit(n))
        self.faces.append((self.pos(a), self.pos(b), self.pos(c), len(self.normals) - 1))


def write(path, objects, header):
    lines = ["# " + header]
    base_p, base_n = 1, 1
    for obj in objects:
        if obj.name:
            lines.append("o " + obj.name)
        lines += ["v %.4f %.4f %.4f" % p for p in obj.positions]
        lines += ["vn %.4f %.4f %.4f" % n for n in obj.normals]
        lines.append("s off")
        for a, b, c, n in obj.faces:
            lines.append("f %d//%d %d//%d %d//%d" % (a + base_p, n + base_n, b + base_p, n + base_n,
                                                      c + base_p, n + base_n))
        base_p += len(obj.positions)
        base_n += len(obj.normals)
    with open(os.path.join(HERE, path), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def cylinder(obj, radius, height, sides, inward):
    """A closed prism around the z axis; with `inward` every face looks into it."""
    flip = -1.0 if inward else 1.0
    top = [(radius * math.cos(2 * math.pi * i / sides), radius * math.sin(2 * math.pi * i / sides),
            height / 2) for i in range(sides)]
    bottom = [(x, y, -height / 2) for x, y, _ in top]
    for i in range(1, sides - 1):
        obj.tri(top[0], top[i], top[i + 1], (0, 0, flip))
        obj.tri(bottom[0], bottom[i], bottom[i + 1], (0, 0, -flip))
    for i in range(sides):
        j = (i + 1) % sides
        out = scale(centroid([top[i], top[j]]), flip)
        out = (out[0], out[1], 0.0)
        obj.tri(top[i], bottom[i], bottom[j], out)
        obj.tri(top[i], bottom[j], top[j], out)


def make_disk():
    outline, main = Obj("outline"), Obj("main")
    cylinder(outline, 0.7526, 0.2011, 32, inward=True)
    cylinder(main, 0.6585, 0.1005, 32, inward=False)
    write("disk.obj", [outline, main], "Receiver and position-only aircraft marker: a disk with a rim.")


def spindle(obj, grow, inward):
    """The fuselage: a nose and a tail point joined through one diamond section."""
    flip = -1.0 if inward else 1.0
    nose = (1.0 + grow, 0.0, 0.0)
    tail = (-1.0 - grow, 0.0, 0.06)
    sx = 0.45
    section = [(sx, 0.0, 0.13 + grow), (sx, 0.12 + grow, 0.0), (sx, 0.0, -0.11 - grow),
               (sx, -0.12 - grow, 0.0)]
    for tip in (nose, tail):
        for i in range(4):
            a, b = section[i], section[(i + 1) % 4]
            axis = (centroid([a, b, tip])[0], 0.0, 0.02)
            obj.tri(tip, a, b, scale(sub(centroid([a, b, tip]), axis), flip))


def plate(obj, outline, thickness, grow, inward, normal):
    """A flat part (wing, tailplane, fin): the convex planform `outline` as a thin slab of two
    faces. Growing moves every edge of the planform out by `grow` (sharp corners no further
    than MITER_LIMIT times that) and both faces away from the mid-plane."""
    flip = -1.0 if inward else 1.0
    corners = list(outline)
    if grow:
        mid = centroid(outline)
        n = len(outline)
        edge_normals = []
        for i in range(n):
            a, b = outline[i], outline[(i + 1) % n]
            out = unit(cross(sub(b, a), normal))
            if dot(out, sub(centroid([a, b]), mid)) < 0:
                out = scale(out, -1.0)
            edge_normals.append(out)
        corners = []
        for i, p in enumerate(outline):
            n0, n1 = edge_normals[i - 1], edge_normals[i]
            miter = scale(add(n0, n1), grow / (1.0 + dot(n0, n1)))
            length = math.sqrt(dot(miter, miter))
            if length > MITER_LIMIT * grow:
                miter = scale(miter, MITER_LIMIT * grow / length)
            corners.append(add(p, miter))
    offset = thickness / 2 + grow
    upper = [add(p, scale(normal, offset)) for p in corners]
    lower = [add(p, scale(normal, -offset)) for p in corners]
    for i in range(1, len(corners) - 1):
        obj.tri(upper[0], upper[i], upper[i + 1], scale(normal, flip))
        obj.tri(lower[0], lower[i], lower[i + 1], scale(normal, -flip))


def aircraft(obj, grow, inward):
    spindle(obj, grow, inward)
    up, side = (0.0, 0.0, 1.0), (0.0, 1.0, 0.0)
    # Swept wings with pointed tips: a chevron, split at its root into two triangles.
    wing_root_le, wing_root_te = (0.32, 0.0, 0.0), (-0.02, 0.0, 0.0)
    for tip in ((-0.30, 0.80, 0.0), (-0.30, -0.80, 0.0)):
        plate(obj, [wing_root_le, tip, wing_root_te], 0.024, grow, inward, up)
    plate(obj, [(-0.62, 0.0, 0.04), (-0.98, 0.30, 0.04), (-0.98, -0.30, 0.04)], 0.02, grow, inward, up)
    plate(obj, [(-0.62, 0.0, 0.06), (-1.02, 0.0, 0.06), (-0.98, 0.0, 0.38)], 0.024, grow, inward, side)


def make_plane():
    outline, main = Obj("outline"), Obj("main")
    aircraft(outline, OUTLINE, inward=True)
    aircraft(main, 0.0, inward=False)
    write("plane.obj", [outline, main], "Aircraft: nose towards +x, top towards +z, with its outline shell.")


def make_sphere():
    t = (1.0 + math.sqrt(5.0)) / 2.0
    verts = [unit(v) for v in [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
                                (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(2):
        midpoints = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in midpoints:
                verts.append(unit(centroid([verts[a], verts[b]])))
                midpoints[key] = len(verts) - 1
            return midpoints[key]

        finer = []
        for a, b, c in faces:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            finer += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = finer
    sphere = Obj("")
    for i, v in enumerate(verts):
        sphere.index[tuple(round(c, 5) for c in v)] = i
        sphere.positions.append(tuple(round(c, 5) for c in v))
    for a, b, c in faces:
        sphere.tri(verts[a], verts[b], verts[c], centroid([verts[a], verts[b], verts[c]]))
    write("sphere.obj", [sphere], "Unit sphere: an icosahedron subdivided twice.")


if __name__ == "__main__":
    make_disk()
    make_plane()
    make_sphere()
