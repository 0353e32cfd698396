#!/usr/bin/env python3
"""Double-precision BT.601 model of the colour conversions, for the CSConvert test.

  csc_model.py make DIR KIND W H      writes DIR/src_KIND_<class>.raw for every source class; KIND
                                      "flat...": random luma and RGB, chroma constant over 4 x 4 blocks;
                                      any other KIND: from DIR/base_KIND_yuv.raw (yuv444p) and
                                      DIR/base_KIND_rgb.raw (rgb24), as ffmpeg writes them
  csc_model.py check DIR              reads DIR/manifest.txt (lines: kind w h src dst interlaced
                                      alpha outfile), computes each expected picture from the source
                                      file and prints: outfile maxdiff psnr alpha_ok

Colour: Kr 0.299, Kb 0.114; Y 16..235 and Cb/Cr 16..240; RGB 0..255. Chroma is repeated when
upsampling and averaged when downsampling (4:2:0 with interlace keeps each field's chroma lines).
Planar chroma of an odd size rounds up; packed 4:2:2 lines hold whole pixel pairs (an odd width's last
pair its last pixel's alone, its second luma repeating the first).
"""
import sys

import numpy as np

KR, KB = 0.299, 0.114
KG = 1 - KR - KB
PLANAR = {"P420": (2, 2), "P411": (4, 1), "P422": (2, 1)}
RGB = {"RGB24", "RGB32", "RGB565"}


def rgb_to_yuv(r, g, b):
    y = 16 + 219 / 255 * (KR * r + KG * g + KB * b)
    u = 128 + 224 / 255 * (b - (KR * r + KG * g + KB * b)) / (2 * (1 - KB))
    v = 128 + 224 / 255 * (r - (KR * r + KG * g + KB * b)) / (2 * (1 - KR))
    return y, u, v


def yuv_to_rgb(y, u, v):
    ly = (y - 16) * 255 / 219
    u = (u - 128) * 255 / 224
    v = (v - 128) * 255 / 224
    r = ly + 2 * (1 - KR) * v
    b = ly + 2 * (1 - KB) * u
    g = (ly - KR * r - KB * b) / KG
    return r, g, b


def rnd(a):
    return np.clip(np.floor(a + 0.5), 0, 255).astype(np.uint8)


def chroma_size(cls, w, h):
    """Odd sizes round up: the last column or line has chroma of its own, as ffmpeg lays such pictures out."""
    sx, sy = PLANAR[cls]
    return -(-w // sx), -(-h // sy)


def chroma_line_420(y, interlaced):
    return 2 * (y // 4) + (y % 2) if interlaced else y // 2


def served_lines_420(cy, h, interlaced):
    y0 = 4 * (cy // 2) + (cy % 2) if interlaced else 2 * cy
    y1 = y0 + 2 if interlaced else y0 + 1
    return y0, min(y1, h - 1)


def pack(cls, c, w, h, interlaced, alpha):
    """Bytes of a picture of class cls from full-resolution planes c (floats, in cls's space)."""
    if cls in RGB:
        r, g, b = (np.clip(p, 0, 255) for p in c)
        if cls == "RGB24":
            return np.stack([rnd(b), rnd(g), rnd(r)], axis=2).tobytes()
        if cls == "RGB32":
            return np.stack([rnd(b), rnd(g), rnd(r), np.full((h, w), alpha, np.uint8)], axis=2).tobytes()
        r8, g8, b8 = (rnd(p).astype(np.uint16) for p in (r, g, b))
        word = ((r8 >> 3) << 11) | ((g8 >> 2) << 5) | (b8 >> 3)
        return word.astype("<u2").tobytes()
    y, u, v = (np.clip(p, 0, 255) for p in c)
    if cls == "YUVA":
        return np.stack([rnd(y), rnd(u), rnd(v), np.full((h, w), alpha, np.uint8)], axis=2).tobytes()
    if cls in ("YUY2", "UYVY"):
        # Whole pairs: an odd width's last pair is its last pixel's, its second luma a copy of the first.
        pairs = (w + 1) // 2
        last = np.minimum(np.arange(2 * pairs), w - 1)
        out = np.zeros((h, 4 * pairs), np.uint8)
        yo, uo = (0, 1) if cls == "YUY2" else (1, 0)
        out[:, yo::2] = rnd(y[:, last])
        out[:, uo::4] = rnd((u[:, last[0::2]] + u[:, last[1::2]]) / 2)
        out[:, uo + 2::4] = rnd((v[:, last[0::2]] + v[:, last[1::2]]) / 2)
        return out.tobytes()
    sx, sy = PLANAR[cls]
    cw, ch = chroma_size(cls, w, h)
    planes = [rnd(y).tobytes()]
    for p in (u, v):
        sub = np.zeros((ch, cw))
        for cy in range(ch):
            rows = served_lines_420(cy, h, interlaced) if cls == "P420" else (cy, cy)
            cols = np.minimum(np.arange(cw * sx), w - 1)  # the last pixel stands in for those past the edge
            block = np.stack([p[rows[0], cols], p[rows[1], cols]])
            sub[cy] = block.reshape(2, cw, sx).mean(axis=(0, 2))
        planes.append(rnd(sub).tobytes())
    return b"".join(planes)


def unpack(cls, data, w, h, interlaced):
    """Full-resolution float planes of a source picture, chroma repeated as the library does."""
    a = np.frombuffer(data, np.uint8)
    if cls == "RGB24":
        p = a.reshape(h, w, 3).astype(float)
        return p[:, :, 2], p[:, :, 1], p[:, :, 0]
    if cls == "RGB32":
        p = a.reshape(h, w, 4).astype(float)
        return p[:, :, 2], p[:, :, 1], p[:, :, 0]
    if cls == "YUVA":
        p = a.reshape(h, w, 4).astype(float)
        return p[:, :, 0], p[:, :, 1], p[:, :, 2]
    xs = np.arange(w)
    if cls in ("YUY2", "UYVY"):
        p = a.reshape(h, 4 * ((w + 1) // 2)).astype(float)
        yo, uo = (0, 1) if cls == "YUY2" else (1, 0)
        y = p[:, yo::2][:, :w]
        return y, p[:, uo::4][:, xs // 2], p[:, uo + 2::4][:, xs // 2]
    sx, sy = PLANAR[cls]
    cw, ch = chroma_size(cls, w, h)
    y = a[:w * h].reshape(h, w).astype(float)
    if cw == 0 or ch == 0:
        return y, np.full((h, w), 128.0), np.full((h, w), 128.0)
    cb = a[w * h:w * h + cw * ch].reshape(ch, cw).astype(float)
    cr = a[w * h + cw * ch:w * h + 2 * cw * ch].reshape(ch, cw).astype(float)
    rows = np.arange(h)
    if cls == "P420":
        rows = np.array([chroma_line_420(r, interlaced) for r in rows])
    rows = np.minimum(rows, ch - 1)
    cols = np.minimum(xs // sx, cw - 1)
    return y, cb[np.ix_(rows, cols)], cr[np.ix_(rows, cols)]


def make(folder, kind, w, h):
    rng = np.random.default_rng(7)
    if kind.startswith("flat"):
        y = rng.integers(16, 236, (h, w)).astype(float)
        blocks = ((h + 3) // 4, (w + 3) // 4)
        u, v = (np.kron(rng.integers(16, 241, blocks), np.ones((4, 4)))[:h, :w] for _ in range(2))
        yuv = np.stack([y, u, v])
        rgb = np.stack([rnd(np.clip(p, 0, 255)).astype(float) for p in yuv_to_rgb(y, u, v)])
    else:
        yuv = np.fromfile(f"{folder}/base_{kind}_yuv.raw", np.uint8).reshape(3, h, w).astype(float)
        rgb = np.fromfile(f"{folder}/base_{kind}_rgb.raw", np.uint8).reshape(h, w, 3).transpose(2, 0, 1)
        rgb = rgb.astype(float)
    for cls in ("UYVY", "YUY2", "P420", "P411", "P422", "YUVA"):
        data = pack(cls, yuv, w, h, False, 0)
        if cls == "YUVA":  # a source alpha that no output may keep
            arr = np.frombuffer(data, np.uint8).copy().reshape(h, w, 4)
            arr[:, :, 3] = rng.integers(0, 256, (h, w))
            data = arr.tobytes()
        open(f"{folder}/src_{kind}_{cls}.raw", "wb").write(data)
    for cls in ("RGB24", "RGB32"):
        data = pack(cls, rgb, w, h, False, 0)
        if cls == "RGB32":
            arr = np.frombuffer(data, np.uint8).copy().reshape(h, w, 4)
            arr[:, :, 3] = rng.integers(0, 256, (h, w))
            data = arr.tobytes()
        open(f"{folder}/src_{kind}_{cls}.raw", "wb").write(data)


def alpha_positions(cls, w, h):
    if cls in ("RGB32", "YUVA"):
        m = np.zeros((h, w, 4), bool)
        m[:, :, 3] = True
        return m.reshape(-1)
    return None


def check(folder):
    for line in open(f"{folder}/manifest.txt"):
        kind, w, h, src, dst, interlaced, alpha, out = line.split()
        w, h, interlaced, alpha = int(w), int(h), int(interlaced) != 0, int(alpha)
        c = unpack(src, open(f"{folder}/src_{kind}_{src}.raw", "rb").read(), w, h, interlaced)
        if (src in RGB) != (dst in RGB):
            c = yuv_to_rgb(*c) if dst in RGB else rgb_to_yuv(*[np.clip(p, 0, 255) for p in c])
        want = np.frombuffer(pack(dst, c, w, h, interlaced, alpha), np.uint8)
        got = np.frombuffer(open(f"{folder}/{out}", "rb").read(), np.uint8)
        if got.size != want.size:
            print(out, 999, 0, 0)
            continue
        alpha_ok = 1
        mask = alpha_positions(dst, w, h)
        if mask is not None:
            alpha_ok = int(np.all(got[mask] == alpha))
            got, want = got[~mask], want[~mask]
        if dst == "RGB565":
            g16 = got.view("<u2").astype(int)
            w16 = want.view("<u2").astype(int)
            fields = [(11, 31), (5, 63), (0, 31)]
            diff = max(int(np.max(np.abs(((g16 >> s) & m) - ((w16 >> s) & m)))) for s, m in fields)
            psnr = 99.0
        else:
            d = got.astype(int) - want.astype(int)
            diff = int(np.max(np.abs(d))) if d.size else 0
            mse = float(np.mean(d.astype(float) ** 2)) if d.size else 0.0
            psnr = 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
        print(out, diff, f"{psnr:.2f}", alpha_ok)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        check(sys.argv[2])
