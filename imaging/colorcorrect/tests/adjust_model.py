#!/usr/bin/env python3
"""Independent model of the colour adjustment, written from its formulas: the double-precision rule
(truncating and clamping after each step, RGB through BT.601 studio-range YCbCr with coefficients in
1/4096) and the fixed-point rule (16-bit lanes, 32-bit products, shifts rounding toward minus
infinity, clamps only at the end; RGB through the same matrices x 8192 and offsets x 128 / x 16).

usage: adjust_model.py JOBS, a file of lines:
  IN OUT FORMAT RULE WIDTH HEIGHT BRIGHTNESS CONTRAST SATURATION HUE YGAMMA
FORMAT: rgb32 | rgb24 | uyva | yuva | uyvy; RULE: float | fixed. IN holds HEIGHT tight rows of WIDTH
pixels (uyvy: (WIDTH + 1) / 2 groups of 4 bytes); OUT receives the adjusted rows in the same form.
The fixed rule finishes 32-bit RGB lines past the last whole group of 8 pixels in double precision.
"""
import math
import sys

import numpy as np

# Rows: output Cb, Y, Cr from input bytes B, G, R (type 3) and B, G, R from Cb, Y, Cr (type 4).
TO_YCC = np.array([[1799, -1192, -607], [401, 2065, 1052], [-293, -1506, 1799]], dtype=np.int64)
TO_RGB = np.array([[8263, 4769, 0], [-1605, 4769, -3330], [0, 4769, 6537]], dtype=np.int64)
TO_YCC_IN, TO_YCC_OUT = [0, 0, 0], [128, 16, 128]
TO_RGB_IN, TO_RGB_OUT = [-128, -16, -128], [0, 0, 0]


def clamp(v):
    return np.clip(v, 0, 255)


def trunc(v):
    return np.trunc(v).astype(np.int64)


# ---- double precision ----

def convert_float(p, rows, pre, post):
    """p: (..., 3) bytes; ((x2 m2 + x1 m1) + x0 m0) + post, clamped and truncated."""
    x = [p[..., j].astype(np.float64) + pre[j] for j in range(3)]
    out = []
    for r in range(3):
        m = rows[r] / 4096.0
        v = ((x[2] * m[2] + x[1] * m[1]) + x[0] * m[0]) + post[r]
        out.append(trunc(np.clip(v, 0.0, 255.0)))
    return np.stack(out, axis=-1)


def luma_float(y, a):
    if a['contrast'] != 1.0:
        y = clamp(trunc((y - 16).astype(np.float64) * a['contrast'] + 16.0))
    if a['b255'] != 0.0:
        y = clamp(y + int(a['b255']))
    return y


def chroma_float(cb, cr, a):
    c, s = a['c'], a['s']
    if c != 1.0:
        u, v = (cb - 128).astype(np.float64), (cr - 128).astype(np.float64)
        cb, cr = clamp(trunc(c * u + s * v) + 128), clamp(trunc(c * v - s * u) + 128)
    if a['saturation'] != 1.0:
        cr = clamp(trunc((cr - 128).astype(np.float64) * a['saturation'] + 128.0))
        cb = clamp(trunc((cb - 128).astype(np.float64) * a['saturation'] + 128.0))
    return cb, cr


def ycc_float(cb, y, cr, a):
    y = luma_float(y, a)
    cb, cr = chroma_float(cb, cr, a)
    return cb, y, cr


def rgb_float(bgr, a):
    ycc = convert_float(bgr, TO_YCC, TO_YCC_IN, TO_YCC_OUT)
    cb, y, cr = ycc_float(ycc[..., 0], ycc[..., 1], ycc[..., 2], a)
    return convert_float(np.stack([cb, y, cr], axis=-1), TO_RGB, TO_RGB_IN, TO_RGB_OUT)


# ---- fixed point ----

def sat(v, lo, hi):
    return np.clip(v, lo, hi)


def ycc_fixed(cb, y, cr, a):
    C, B, S = int(a['contrast'] * 256 + 0.5), int(a['b255']), int(a['saturation'] * 256 + 0.5)
    Kc, Ks = int(a['c'] * 128), int(a['s'] * 128)
    u, yy, v = cb - 128, y - 16, cr - 128
    luma = sat(((yy * C) >> 8) + B, -32768, 32767)
    ur = sat((u * Kc + v * Ks) >> 7, -32768, 32767)
    vr = sat((u * -Ks + v * Kc) >> 7, -32768, 32767)
    us = sat(sat((ur * S) >> 8, -32768, 32767), -128, 127)
    vs = sat(sat((vr * S) >> 8, -32768, 32767), -128, 127)
    return us + 128, clamp(luma + 16), vs + 128


def convert_fixed(p, rows, pre, post):
    m = rows * 2  # x 8192 of a multiple of 1/4096
    x = [128 * p[..., j] + 128 * pre[j] for j in range(3)]
    out = []
    for r in range(3):
        t = (x[0] * m[r][0] + x[1] * m[r][1]) + x[2] * m[r][2]
        out.append(clamp((sat(t >> 16, -32768, 32767) + 16 * post[r]) >> 4))
    return np.stack(out, axis=-1)


def rgb_fixed(bgr, a):
    ycc = convert_fixed(bgr, TO_YCC, TO_YCC_IN, TO_YCC_OUT)
    cb, y, cr = ycc_fixed(ycc[..., 0], ycc[..., 1], ycc[..., 2], a)
    return convert_fixed(np.stack([cb, y, cr], axis=-1), TO_RGB, TO_RGB_IN, TO_RGB_OUT)


def run(job):
    src, dst, fmt, rule = job[:4]
    w, h = int(job[4]), int(job[5])
    brightness, contrast, saturation, hue, ygamma = map(float, job[6:11])
    angle = hue * (3.14159265 / 180)
    a = dict(contrast=contrast, b255=brightness * 255.0, saturation=saturation, c=math.cos(angle), s=math.sin(angle))
    data = np.fromfile(src, dtype=np.uint8).astype(np.int64)
    if fmt == 'uyvy':
        g = data.reshape(h, (w + 1) // 2, 4).copy()
        y0, y1 = luma_float(g[..., 1], a), luma_float(g[..., 3], a)
        if ygamma != 1.0:
            t = np.array([min(max(math.pow(i * (1.0 / 255), ygamma) * 255.0 + 0.5, 0.0), 255.0) for i in range(256)])
            table = np.trunc(t).astype(np.int64)
            y0, y1 = table[y0], table[y1]
        cb, cr = chroma_float(g[..., 0], g[..., 2], a)
        out = np.stack([cb, y0, cr, y1], axis=-1)
    elif fmt in ('uyva', 'yuva'):
        p = data.reshape(h, w, 4).copy()
        iy, icb = (1, 0) if fmt == 'uyva' else (0, 1)
        f = ycc_float if rule == 'float' else ycc_fixed
        cb, y, cr = f(p[..., icb], p[..., iy], p[..., 2], a)
        out = p
        out[..., icb], out[..., iy], out[..., 2] = cb, y, cr
    else:
        n = 4 if fmt == 'rgb32' else 3
        p = data.reshape(h, w, n).copy()
        out = p
        if rule == 'float':
            out[..., :3] = rgb_float(p[..., :3], a)
        else:
            whole = w - w % 8
            out[:, :whole, :3] = rgb_fixed(p[:, :whole, :3], a)
            rest = rgb_float(p[:, whole:, :3], a)
            if fmt == 'rgb32':
                out[:, whole:, :3] = rest
            else:  # the 24-bit rows stay in fixed point to the end
                out[:, whole:, :3] = rgb_fixed(p[:, whole:, :3], a)
    out.astype(np.uint8).tofile(dst)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            if line.strip():
                run(line.split())


if __name__ == '__main__':
    main()
