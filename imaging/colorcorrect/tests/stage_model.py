#!/usr/bin/env python3
"""Independent model of the base colour corrector's luma and chroma stages on packed 4:2:2 pairs
(Cb, Y0, Cr, Y1), written from the stage formulas: the table (and per-sample) rules in double
precision with rounding half away from zero, the vector rules in single precision (numpy float32)
with rounding half to even.

usage: stage_model.py JOBS, a file of lines "OP RULE IN OUT ARGS..."
  OP levels ARGS black gamma white video | bc ARGS brightness contrast | combined ARGS black gamma
  white brightness contrast video | hue ARGS hue | sat ARGS saturation | huesat ARGS hue saturation
  RULE table | vector (vector: bc, hue, sat, huesat only)
"""
import math
import sys

import numpy as np

F = float(np.float32(1.0 / 255.0))  # the single-precision number nearest 1/255


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def rha(t):
    return int(t + 0.5) if t > 0 else int(t - 0.5)


def levels_table(black, gamma, white, video):
    black, gamma, white = (clamp(v, -255, 255) for v in (black, gamma, white))
    e = 1.0 / (gamma / (260.0 if gamma <= 0 else 50.0) + 1.0)
    out = []
    if video:
        s = (white - black + 219) * 0.0045662100456621
        o = (black + 16) - 16 * s
        for i in range(256):
            v = int(i * s + o + 0.5)
            out.append(16 if v < 16 else int(math.pow((min(v, 235) - 16) * 0.004545454545454545, e) * 220 + 16))
    else:
        s = (white - black + 255) * 0.00392156862745098
        for i in range(256):
            v = int(i * s + black + 0.5)
            out.append(0 if v < 0 else int(math.pow(min(v, 255) * 0.00390625, e) * 256))
    return out


def bc_map(t, brightness, contrast, lo, hi):
    k = (2 * contrast + 255) * F
    return clamp(rha(t * k - contrast) + brightness, lo, hi)


def saturation_gain(sat):
    s = clamp(sat, -255, 255)
    if s > 0:
        s = int((math.exp(s / 128) - 1 + s / 128) * 128)
    return (s + 255) * 0.00392156862745098


def hue_angle(hue):
    a = clamp(int(hue * 180 / 256), -180, 180)  # truncation toward zero
    theta = (4 * math.atan(1) * a) * 0.005555555555555556
    return math.cos(theta), math.sin(theta)


def run(op, rule, src, dst, *rest):
    args = [int(a) for a in rest]
    px = np.fromfile(src, dtype=np.uint8).reshape(-1, 4).astype(np.int64)
    out = px.copy()
    cb, y0, cr, y1 = (px[:, i] for i in range(4))
    if op in ("levels", "bc", "combined") and rule == "table":
        if op == "levels":
            t = levels_table(*args)
        elif op == "bc":
            b, c = (clamp(a, -255, 255) for a in args)
            t = [bc_map(i, b, c, 0, 255) for i in range(256)]
        else:
            black, gamma, white, b, c, video = args
            t = list(range(256)) if (black, gamma, white) == (0, 0, 0) else levels_table(black, gamma, white, video)
            b, c = clamp(b, -255, 255), clamp(c, -255, 255)
            if (b, c) != (0, 0):
                t = [bc_map(v, b, c, 16 if video else 0, 235 if video else 255) for v in t]
        lut = np.array(t, dtype=np.int64)
        out[:, 1], out[:, 3] = lut[y0], lut[y1]
    elif op == "bc":  # vector rule: rhe(y x k) - contrast + brightness, k in single precision
        b, c = (clamp(a, -255, 255) for a in args)
        k = np.float32((2 * c + 255) * F)
        for col in (1, 3):
            out[:, col] = np.clip(np.rint(px[:, col].astype(np.float32) * k).astype(np.int64) - c + b, 0, 255)
    else:
        hue = args[0] if op in ("hue", "huesat") else 0
        sat = args[-1] if op in ("sat", "huesat") else 0
        c, s = hue_angle(hue)
        g = saturation_gain(sat)
        if rule == "table":
            u, v = [int(x) - 128 for x in cb], [int(x) - 128 for x in cr]
            p_out, q_out = [], []
            for uu, vv in zip(u, v):
                if op == "sat":
                    p = clamp(rha(max(uu, -127) * g), -127, 127)
                    q = clamp(rha(max(vv, -127) * g), -127, 127)
                else:
                    p = clamp(rha(uu * c) + rha(vv * s), -127, 127)
                    q = clamp(rha(vv * c) - rha(uu * s), -127, 127)
                    if op == "huesat":
                        p, q = clamp(rha(p * g), -127, 127), clamp(rha(q * g), -127, 127)
                p_out.append(p + 128)
                q_out.append(q + 128)
            out[:, 0], out[:, 2] = p_out, q_out
        else:
            u = cb.astype(np.float32) - np.float32(128)
            v = cr.astype(np.float32) - np.float32(128)
            c32, s32, g32 = np.float32(c), np.float32(s), np.float32(g)
            if op == "sat":
                p, q = u * g32, v * g32
            else:
                p, q = u * c32 + v * s32, v * c32 - u * s32
                if op == "huesat":
                    p, q = p * g32, q * g32
            out[:, 0] = np.clip(np.rint(p + np.float32(128)), 0, 255)
            out[:, 2] = np.clip(np.rint(q + np.float32(128)), 0, 255)
    out.astype(np.uint8).tofile(dst)


if __name__ == "__main__":
    for line in open(sys.argv[1]):
        if line.strip():
            run(*line.split())
