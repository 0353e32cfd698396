#!/usr/bin/env python3
"""Independent models of the table effects, written from their formulas.

usage: lut_model.py JOBS, a file of lines:
  gamma OUT TYPE BITS ENTRIES START END   the filled table as little-endian uint32 entries
  lut IN TABLES OUT                       cv2.LUT over packed Cb Y0 Cr Y1 bytes (tables 0, 1, 2, 1)
                                          and an alpha plane (table 3); IN holds the colour bytes then
                                          the alpha bytes, TABLES four 256-byte tables
  posterize OUT RULE LEVELS               RULE float | fixed | lut: 3 x 256 bytes, channel c's result
                                          for every byte value (offsets 128, 16, 128)
"""
import math
import sys

import cv2
import numpy as np


def bt709(x):
    return 4.5 * x if x < 0.018 else 1.099 * x ** 0.45 - 0.099


def bt709_inverse(x):
    return x / 4.5 if x < 0.0812 else ((x + 0.099) / 1.099) ** (1 / 0.45)


def curve(kind, x):
    if kind == 1:
        return x
    if kind == 2:
        return x if x < 0 or x > 1 else bt709(x)
    if kind == 3:
        return x if x < 0 or x > 1 else bt709_inverse(x)
    if kind == 4:
        return bt709(x)
    if kind == 5:
        return bt709_inverse(x)
    return x


def gamma(out, kind, bits, entries, start, end):
    bits = min(max(bits, 1), 32)
    top = 2 ** bits - 1
    si, ei = int(start * (entries - 1)), int(end * (entries - 1))
    sv, ev = int(start * top), int(end * top)
    t = []
    for j in range(entries):
        if j < si:
            v = sv
        elif ei == si:
            v = ev
        else:
            g = min(max(curve(kind, (j - si) / (ei - si)), 0.0), 1.0)
            v = min(int(g * (ev - sv) + 0.5) + sv, top)
        t.append(v & (2 ** (8 * (1 if bits <= 8 else 2 if bits <= 16 else 4)) - 1))
    np.array(t, dtype="<u4").tofile(out)


def lut(src, tables, out):
    data = np.fromfile(src, dtype=np.uint8)
    t = np.fromfile(tables, dtype=np.uint8).reshape(4, 256)
    colour = data[: len(data) * 2 // 3].reshape(-1, 4)
    alpha = data[len(data) * 2 // 3:]
    res = np.empty_like(colour)
    for col, k in ((0, 0), (1, 1), (2, 2), (3, 1)):
        res[:, col] = cv2.LUT(np.ascontiguousarray(colour[:, col]), t[k]).ravel()
    a = cv2.LUT(alpha, t[3]).ravel()
    np.concatenate([res.ravel(), a]).astype(np.uint8).tofile(out)


def posterize(out, rule, levels):
    res = []
    for c, o in ((0, 128), (1, 16), (2, 128)):
        q = levels / 255.0
        r = 1.0 / q
        row = []
        for b in range(256):
            if rule == "float":
                k = math.trunc((b - o) * q + 0.5)
                v = math.trunc(k * r + 0.5) + o
            elif rule == "fixed":
                Q, R = math.trunc(q * 65536), math.trunc(r * 256)
                k = int(((b - o) * Q + 32768) / 65536)  # C division truncates toward zero
                v = int((k * R + 128) / 256) + o
            else:
                half = lambda v: math.trunc(v + 0.5) if v >= 0 else math.trunc(v - 0.5)
                v = half(half((b - o) * q) * r) + o
            row.append(min(max(v, 0), 255))
        res.extend(row)
    np.array(res, dtype=np.uint8).tofile(out)


if __name__ == "__main__":
    for line in open(sys.argv[1]):
        w = line.split()
        if not w:
            continue
        if w[0] == "gamma":
            gamma(w[1], int(w[2]), int(w[3]), int(w[4]), float(w[5]), float(w[6]))
        elif w[0] == "lut":
            lut(w[1], w[2], w[3])
        else:
            posterize(w[1], w[2], float(w[3]))
