#!/usr/bin/env python3
"""Independent model of the channel-levels stages, written from the stage formulas: levels tables,
and the per-pair transform by each rule (vector: float32 with rounding half to even; table and
direct: float32 with rounding half away from zero; fixed: integers), packed or planar chroma.

usage: channel_levels_model.py JOBS, a file of lines
  "RULE CHROMA IN OUT rb rg rw gb gg gw bb bg bw"
  RULE vector | table | direct | fixed; CHROMA packed | planar; a triple of zeros keeps its channel.
IN and OUT hold packed pairs Cb, Y0, Cr, Y1.
A line "levels OUT b g w" writes the levels table of the triple as 1024 little-endian int16 (the
entries 0, 1 and 1023, which are never filled, as 0).
"""
import math
import sys

import numpy as np

f32 = np.float32
KR = (f32(0.003714), f32(1.403591))
KG = (f32(-0.34355), f32(-0.713068))
KB = (f32(1.773109), f32(-0.002002))
KY = (f32(0.298828), f32(0.587891), f32(0.113281))
KCB = (f32(-0.167969), f32(-0.332031), f32(0.5))
KCR = (f32(0.5), f32(-0.417969), f32(-0.0820312))


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def curve(black, gamma, white):
    black, gamma, white = (clamp(v, -255, 255) for v in (black, gamma, white))
    e = 1.0 / (gamma / (260.0 if gamma <= 0 else 50.0) + 1.0)
    s = (white - black + 255) * 0.00392156862745098
    return black, s, e


def table(black, gamma, white):
    b, s, e = curve(black, gamma, white)
    t = [0] * 1024
    for i in range(256):
        x = 2 * i
        n = int(x * s + b + 0.5)
        if n < 0:
            t[512 + x] = t[512 - x] = 0
            continue
        v = (math.pow(n / 256, e) * 256 + 0.5) * 0.5
        v = 255 if v > 255 else int(v)
        t[512 + x] = 2 * v
        if x:
            t[512 - x] = -2 * v
    for j in range(255):
        t[513 + 2 * j] = (t[512 + 2 * j] + t[514 + 2 * j]) >> 1
        t[511 - 2 * j] = -t[513 + 2 * j]
    return np.array(t, dtype=np.int64)


def direct_map(black, gamma, white):
    b, s, e = curve(black, gamma, white)
    out = []
    for n in range(-300, 600):  # index n + 300
        x = int(n * s + b + 0.5)
        out.append(0 if x < 0 else int(256 * math.pow(min(x, 255) / 256, e)))
    return np.array(out, dtype=np.int64)


def rha32(x):
    x = x.astype(np.float32)
    return np.where(x > 0, np.trunc(x + f32(0.5)), np.trunc(x - f32(0.5))).astype(np.int64)


def run(rule, chroma, src, dst, *values):
    v = [int(a) for a in values]
    triples = [v[0:3], v[3:6], v[6:9]]
    px = np.fromfile(src, dtype=np.uint8).reshape(-1, 4).astype(np.int64)
    cb, y0, cr, y1 = px[:, 0], px[:, 1], px[:, 2], px[:, 3]
    out = np.empty_like(px)
    if rule == "fixed":
        u, w = cb - 128, cr - 128
        t = table(*triples[0])
        rgb = []
        for y in (y0, y1):
            r = t[512 + ((256 * y + u + 359 * w + 128) >> 8)]
            g = (256 * y - 88 * u - 183 * w + 128) >> 8
            b = (256 * y + 454 * u - w + 128) >> 8
            rgb.append((r, g, b))
        (r0, g0, b0), (r1, g1, b1) = rgb
        out[:, 1] = np.clip((19 * r0 + 38 * g0 + 7 * b0 + 32) >> 6, 0, 255)
        out[:, 3] = np.clip((19 * r1 + 38 * g1 + 7 * b1 + 32) >> 6, 0, 255)
        out[:, 0] = np.clip((-11 * r0 - 21 * g0 + 32 * b0 + 32) >> 6, -128, 127) + 128
        out[:, 2] = np.clip((32 * r0 - 27 * g0 - 5 * b0 + 32) >> 6, -128, 127) + 128
        out.astype(np.uint8).tofile(dst)
        return
    u, w = (cb - 128).astype(f32), (cr - 128).astype(f32)
    d = [KR[0] * u + KR[1] * w, KG[0] * u + KG[1] * w, KB[0] * u + KB[1] * w]
    mapped = [t != [0, 0, 0] for t in triples]
    tables = [table(*t) for t in triples]
    directs = [direct_map(*t) if m and rule == "direct" else None for t, m in zip(triples, mapped)]
    chans = []
    for y in (y0, y1):
        cs = []
        for k in range(3):
            c = y.astype(f32) + d[k]
            if rule == "vector":
                c = tables[k][np.rint(c + f32(512)).astype(np.int64)].astype(f32) if mapped[k] else c
            else:
                n = rha32(c)
                if not mapped[k]:
                    c = n.astype(f32)
                elif rule == "table":
                    c = tables[k][512 + n].astype(f32)
                else:
                    c = directs[k][n + 300].astype(f32)
            cs.append(c)
        chans.append(cs)
    rnd = (lambda x: np.rint(x).astype(np.int64)) if rule == "vector" else rha32
    for col, (r, g, b) in ((1, chans[0]), (3, chans[1])):
        out[:, col] = np.clip(rnd(KY[0] * r + KY[1] * g + KY[2] * b), 0, 255)
    r, g, b = chans[0]
    for col, k in ((0, KCB), (2, KCR)):
        c = k[0] * r + k[1] * g + k[2] * b
        if rule == "vector" and chroma == "packed":
            out[:, col] = np.clip(rnd(c + f32(128)), 0, 255)
        else:
            out[:, col] = np.clip(rnd(c), -128, 127) + 128
    out.astype(np.uint8).tofile(dst)


if __name__ == "__main__":
    for line in open(sys.argv[1]):
        words = line.split()
        if not words:
            continue
        if words[0] == "levels":
            table(*(int(w) for w in words[2:5])).astype("<i2").tofile(words[1])
        else:
            run(*words)
