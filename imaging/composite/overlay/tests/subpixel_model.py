# A model of the sub-pixel overlay blends, written from their description: the foreground, moved
# right by kx + fx and down by ky + fy pixels from its frame at (X, Y), is interpolated with its left
# and upper neighbours and blended over the background. Pictures are given as top-down rows.
import sys
import numpy as np


def s255(x):
    t = x + 128
    return (t + (t >> 8)) >> 8


def nearest(v):
    return int(v + 0.5)


def weights(mode, fx, fy):
    scale = 64 if mode == 'both' else 256
    wh = nearest(scale * fx) if mode != 'vert' else 0
    wv = nearest(scale * fy) if mode != 'horiz' else 0
    return wh, wv, 256 - wh - wv


def mix(mode, w, l, u, s):
    wh, wv, wc = w
    if mode == 'horiz':
        return (wh * l + wc * s) >> 8
    if mode == 'vert':
        return (wv * u + wc * s) >> 8
    return (wh * l + wv * u + wc * s) >> 8


def clip(v):
    return max(0, min(255, v))


def rgb_pixel(op, mode, w, L, U, C, B, rule):
    F = [mix(mode, w, L[k], U[k], C[k]) for k in range(len(C))]
    if op == '24_24':
        return F[:3]
    if op == '32_24':
        return F[:3] + [255]
    A = F[3]
    if op == '24_32p':
        return [clip(s255((255 - A) * B[k]) + F[k]) for k in range(3)]
    if op == '24_32':
        return [clip(s255((255 - A) * B[k] + A * F[k])) for k in range(3)]
    if op == '32_32p':
        inv = 255 - A
        if rule == 'vector' and mode == 'horiz':
            inv = (w[0] * (255 - L[3]) + w[2] * (255 - C[3])) >> 8
        return [clip(s255(inv * B[k]) + F[k]) for k in range(4)]
    ao = A + B[3] - s255(A * B[3])
    s = 255 * A // ao if ao else 0
    return [clip(s255((255 - s) * B[k] + s * F[k])) for k in range(3)] + [ao]


def yuv_line(op, mode, w, fg, fga, up, upa, prev, preva, bg, bga, width, rule):
    """Colour bytes and alpha bytes of one middle line of `width` pixels."""
    out, outa = [], []
    prev, preva = list(prev), list(preva)
    for x in range(0, width, 2):
        whole = x + 1 < width
        i = 2 * x
        S = [int(v) for v in fg[i:i + 4]] if whole else [int(v) for v in fg[i:i + 3]] + [0]
        a = [0, 0]
        if fga is not None:
            sa = [int(fga[x]), int(fga[x + 1]) if whole else 0]
            la1 = preva[1] if rule == 'vector' else sa[0]
            a[0] = mix(mode, w, preva[0], int(upa[x]) if mode != 'horiz' else 0, sa[0])
            if whole:
                a[1] = mix(mode, w, la1, int(upa[x + 1]) if mode != 'horiz' else 0, sa[1])
        n = 4 if whole else 3
        F = []
        for k in range(n):
            left = S[1] if (k == 3 and rule != 'vector') else prev[k]
            F.append(mix(mode, w, left if mode != 'vert' else 0, int(up[i + k]) if mode != 'horiz' else 0, S[k]))
        wp, ao = [0, 0], [0, 0]
        if op == '24_24':
            for j in range(2 if whole else 1):
                b = int(bga[x + j])
                ao[j] = a[j] + b - s255(a[j] * b)
                wp[j] = 255 * a[j] // ao[j] if ao[j] else 0
        for k in range(n):
            j = 1 if k == 3 else 0
            o = 16 if k & 1 else 128
            if op == '16_16':
                v = F[k]
            else:
                B = int(bg[i + k])
                if op == '16_24':
                    v = o + s255((255 - a[j]) * (B - o) + a[j] * (F[k] - o))
                elif op in ('16_24p', '24_24p'):
                    v = F[k] + s255((255 - a[j]) * (B - o))
                else:
                    v = o + s255((255 - wp[j]) * (B - o) + wp[j] * (F[k] - o))
            out.append(clip(v))
        if op in ('24_24', '24_24p'):
            for j in range(2 if whole else 1):
                b = int(bga[x + j])
                outa.append(ao[j] if op == '24_24' else clip(a[j] + s255((255 - a[j]) * b)))
        if whole:
            prev = S
            if fga is not None:
                preva = [int(fga[x]), int(fga[x + 1])]
    return out, outa


def run(case):
    (name, kind, op, mode, field, rule, W, H, X, Y, w, h, kx, ky, fx, fy,
     fbpp, bbpp, order0) = case
    fgp = np.fromfile(name + '.fg', dtype=np.uint8).reshape(h, -1).astype(int)
    bgp = np.fromfile(name + '.bg', dtype=np.uint8).reshape(H, -1).astype(int)
    dst = np.fromfile(name + '.dst', dtype=np.uint8).reshape(H, -1).copy()
    yuv = kind == 'yuv'
    fga = np.fromfile(name + '.fga', dtype=np.uint8).reshape(h, -1).astype(int) if yuv and fbpp == 3 else None
    bga = np.fromfile(name + '.bga', dtype=np.uint8).reshape(H, -1).astype(int) if yuv and bbpp == 3 else None
    dsta = np.fromfile(name + '.dsta', dtype=np.uint8).reshape(H, -1).copy() if bga is not None else None
    wt = weights(mode, fx, fy)
    step = 1 if field == 0 else 2
    c0, r0 = X + kx, Y + ky  # the background column and line the foreground's first pixel lands on
    rows = [r for r in range(H) if field == 0 or r % 2 == field - 1]
    band_start = r0
    if field == 2 and mode == 'horiz' and r0 % 2 == 1 and order0:
        band_start = r0 + 2
    pb = 2 if yuv else bbpp  # packed bytes a pixel
    for r in rows:
        # Outside the band the destination line is the background's.
        dst[r, :W * pb + (W & 1 if yuv else 0)] = bgp[r, :W * pb + (W & 1 if yuv else 0)]
        if dsta is not None:
            dsta[r, :W] = bga[r, :W]
        if not (band_start <= r < r0 + h):
            continue
        j = r - r0
        above = j - step >= 0
        if kind == 'rgb':
            for i in range(w):
                C = list(fgp[j, i * fbpp:(i + 1) * fbpp])
                L = list(fgp[j, (i - 1) * fbpp:i * fbpp]) if i > 0 else [0] * fbpp
                U = list(fgp[j - step, i * fbpp:(i + 1) * fbpp]) if above else [0] * fbpp
                B = list(bgp[r, (c0 + i) * bbpp:(c0 + i + 1) * bbpp])
                dst[r, (c0 + i) * bbpp:(c0 + i) * bbpp + len(B)] = rgb_pixel(op, mode, wt, L, U, C, B, rule)
        else:
            fgl = fgp[j]
            up = fgp[j - step] if above else (fgl if (op == '16_16' and mode == 'vert') else [128, 16] * w + [128, 16])
            fal = fga[j] if fga is not None else None
            upa = (fga[j - step] if above else [0] * (w + 1)) if fga is not None else None
            out, outa = yuv_line(op, mode, wt, fgl, fal, up, upa, [128, 16, 128, 16], [0, 0],
                                 bgp[r, 2 * c0:], bga[r, c0:] if bga is not None else None, w, rule)
            dst[r, 2 * c0:2 * c0 + len(out)] = out
            if dsta is not None:
                if op in ('24_24', '24_24p'):
                    dsta[r, c0:c0 + w] = outa
                elif op == '16_16':
                    dsta[r, c0:c0 + w] = 255
    dst.tofile(name + '.want')
    if dsta is not None:
        dsta.tofile(name + '.wanta')


for line in open(sys.argv[1]):
    p = line.split()
    run([p[0], p[1], p[2], p[3], int(p[4]), p[5]] + [int(v) for v in p[6:14]] + [float(p[14]), float(p[15])] +
        [int(p[16]), int(p[17]), int(p[18])])
