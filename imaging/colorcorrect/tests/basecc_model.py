#!/usr/bin/env python3
"""Independent model of a whole base colour correction (BaseColorCorrection::Do) on a packed 4:2:2 picture,
written from the engine's stage choice and order and each stage's rule: the stage models of stage_model.py
(luma levels, brightness and contrast, both combined; hue, saturation, both combined) and channel_levels_model.py
(the channel levels), all by their table rule, then the legal range.

usage: basecc_model.py JOBS, a file of lines "W H PITCH IN OUT flags brightness contrast lumaWhite lumaGamma
lumaBlack hue saturation redWhite redGamma redBlack greenWhite greenGamma greenBlack blueWhite blueGamma blueBlack":
IN holds H lines of PITCH bytes (pairs Cb, Y0, Cr, Y1); OUT gets H lines of ceil(W / 2) corrected pairs.
"""
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel_levels_model  # noqa: E402
import stage_model  # noqa: E402


def stage(op, pairs, *args):
    """One luma or chroma stage by its table rule, through stage_model."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in"), os.path.join(d, "out")
        pairs.astype(np.uint8).tofile(src)
        stage_model.run(op, "table", src, dst, *args)
        return np.fromfile(dst, dtype=np.uint8).reshape(-1, 4).astype(np.int64)


def levels(pairs, triples):
    """The channel-levels stage by its table rule (packed pairs), through channel_levels_model."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in"), os.path.join(d, "out")
        pairs.astype(np.uint8).tofile(src)
        channel_levels_model.run("table", "packed", src, dst, *[v for t in triples for v in t])
        return np.fromfile(dst, dtype=np.uint8).reshape(-1, 4).astype(np.int64)


def correct(pairs, flags, v):
    brightness, contrast, lw, lg, lb, hue, sat = v[:7]
    # (black, gamma, white) of red, green and blue: the record holds each as white, gamma, black.
    red, green, blue = [(v[9 + 3 * k], v[8 + 3 * k], v[7 + 3 * k]) for k in range(3)]
    video = flags & 1
    luma_on = (lb, lg, lw) != (0, 0, 0)
    bc_on = (brightness, contrast) != (0, 0)
    if luma_on and bc_on:
        pairs = stage("combined", pairs, lb, lg, lw, brightness, contrast, video)
    else:
        if luma_on:
            pairs = stage("levels", pairs, lb, lg, lw, video)
        if bc_on:
            pairs = stage("bc", pairs, brightness, contrast)
    if hue and sat:
        pairs = stage("huesat", pairs, hue, sat)
    elif hue:
        pairs = stage("hue", pairs, hue)
    elif sat:
        pairs = stage("sat", pairs, sat)
    # A triple of zeros keeps its channel; one stage takes the triples that are set.
    if any(t != (0, 0, 0) for t in (red, green, blue)):
        pairs = levels(pairs, (red, green, blue))
    if flags & 7:
        luma_clip, narrow = (flags & 3) != 0, (flags & 4) != 0
        ylo, yhi = (16, 235) if luma_clip else (0, 255)
        clo, chi = (44, 212) if narrow else (16, 240)
        pairs = pairs.copy()
        pairs[:, 1::2] = np.clip(pairs[:, 1::2], ylo, yhi)
        pairs[:, 0::2] = np.clip(pairs[:, 0::2], clo, chi)
    return pairs


def job(w, h, pitch, src, dst, flags, *values):
    w, h, pitch, flags = int(w), int(h), int(pitch), int(flags)
    v = [int(x) for x in values]
    n = (w + 1) // 2
    raw = np.fromfile(src, dtype=np.uint8).reshape(h, pitch)
    pairs = raw[:, :4 * n].reshape(-1, 4).astype(np.int64)
    correct(pairs, flags, v).astype(np.uint8).tofile(dst)


if __name__ == "__main__":
    for line in open(sys.argv[1]):
        if line.strip():
            job(*line.split())
