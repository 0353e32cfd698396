#!/usr/bin/python3
"""Draws the converter's artwork: one 8-bit palette PNG per bitmap resource (bmpNNN.png) and the
program icon. Run from anywhere; writes next to this script. Needs python3-pil and fonts-liberation."""
import math
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = "/usr/share/fonts/truetype/liberation/"

FACE = (0xAD, 0xB5, 0xD6)      # the window's background colour
DIALOG = (0x84, 0x8C, 0xA5)    # the choice dialogs' background colour
INK = (0x1E, 0x24, 0x3C)
DARK = (0x3A, 0x44, 0x6E)
LIGHT = (0xE8, 0xEC, 0xF8)
ACCENT = (0x2F, 0x7F, 0xD8)
GREEN = (0x2E, 0xA0, 0x5A)
RED = (0xC8, 0x3C, 0x3C)
AMBER = (0xE8, 0xA8, 0x20)
GREY = (0x8C, 0x90, 0x9C)


def font(size, bold=False):
    return ImageFont.truetype(FONTS + ("LiberationSans-Bold.ttf" if bold else "LiberationSans-Regular.ttf"), size)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vgradient(img, box, top, bottom):
    d = ImageDraw.Draw(img)
    x0, y0, x1, y1 = box
    for y in range(y0, y1):
        t = (y - y0) / max(1, y1 - y0 - 1)
        d.line([(x0, y), (x1 - 1, y)], fill=mix(top, bottom, t))


def rounded_mask(w, h, r):
    m = Image.new("L", (w, h), 0)
    ImageDraw.Draw(m).rounded_rectangle([0, 0, w - 1, h - 1], radius=r, fill=255)
    return m


def save(img, name):
    # Adaptive palette: 8 bits per pixel, as the resources are.
    img.convert("RGB").quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(
        os.path.join(HERE, name), optimize=True)


# ------------------------------------------------------------------ buttons

STATES = {
    "normal": dict(top=(0xF4, 0xF6, 0xFC), bottom=(0xB8, 0xC0, 0xDC), ink=INK, dy=0, edge=DARK),
    "pressed": dict(top=(0x8C, 0x98, 0xC8), bottom=(0xC8, 0xD0, 0xEC), ink=(0x10, 0x14, 0x28), dy=1, edge=INK),
    "disabled": dict(top=(0xD8, 0xDA, 0xE0), bottom=(0xC4, 0xC6, 0xCE), ink=GREY, dy=0, edge=GREY),
    "hot": dict(top=(0xFF, 0xFF, 0xFF), bottom=(0xC8, 0xDC, 0xFF), ink=ACCENT, dy=0, edge=ACCENT),
}


def button_base(w, h, state, radius=5, back=FACE):
    s = STATES[state]
    img = Image.new("RGB", (w, h), back)
    body = Image.new("RGB", (w, h))
    vgradient(body, (0, 0, w, h), s["top"], s["bottom"])
    img.paste(body, (0, 0), rounded_mask(w, h, radius))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([0, 0, w - 1, h - 1], radius=radius, outline=s["edge"], width=1)
    if state == "pressed":
        d.line([(2, 1), (w - 3, 1)], fill=mix(s["top"], INK, 0.4))
    return img, d, s


def centred_text(d, w, h, text, f, fill, dx=0, dy=0):
    box = d.textbbox((0, 0), text, font=f)
    tw, th = box[2] - box[0], box[3] - box[1]
    d.text(((w - tw) / 2 - box[0] + dx, (h - th) / 2 - box[1] + dy), text, font=f, fill=fill)


PANEL = mix(FACE, LIGHT, 0.25)
BAND = (0x40, 0x4E, 0x88)


def glyph_button(w, h, state, draw_glyph, radius=5, back=PANEL):
    img, d, s = button_base(w, h, state, radius, back)
    draw_glyph(d, w, h, s["ink"], s["dy"], state)
    return img


def g_about(d, w, h, ink, dy, state):
    centred_text(d, w, h, "i", font(18, True), ink, 0, dy)


def g_pin(d, w, h, ink, dy, state):
    cx, cy = w // 2, h // 2 + dy
    d.ellipse([cx - 4, cy - 7, cx + 4, cy + 1], fill=RED if state == "pressed" else ink)
    d.line([(cx, cy + 1), (cx, cy + 7)], fill=ink, width=2)


def g_minimise(d, w, h, ink, dy, state):
    d.rectangle([6, h - 7 + dy, w - 7, h - 5 + dy], fill=ink)


def g_close(d, w, h, ink, dy, state):
    m = 7
    col = RED if state == "hot" else ink
    d.line([(m, m - 1 + dy), (w - m - 1, h - m + dy)], fill=col, width=2)
    d.line([(w - m - 1, m - 1 + dy), (m, h - m + dy)], fill=col, width=2)


def g_plus(d, w, h, ink, dy, state):
    cx, cy = w // 2, h // 2 + dy
    d.rectangle([cx - 6, cy - 1, cx + 5, cy + 1], fill=GREEN if state != "disabled" else ink)
    d.rectangle([cx - 1, cy - 6, cx + 1, cy + 5], fill=GREEN if state != "disabled" else ink)


def g_minus(d, w, h, ink, dy, state):
    cx, cy = w // 2, h // 2 + dy
    d.rectangle([cx - 6, cy - 1, cx + 5, cy + 1], fill=RED if state != "disabled" else ink)


def g_folder(d, w, h, ink, dy, state):
    body = AMBER if state != "disabled" else GREY
    top = 9 + dy
    d.polygon([(6, top), (13, top), (15, top + 3), (26, top + 3), (26, top + 15), (6, top + 15)], fill=body,
              outline=ink)
    d.line([(6, top + 6), (26, top + 6)], fill=ink)


def g_play(d, w, h, ink, dy, state):
    col = GREEN if state in ("normal", "hot", "pressed") else ink
    cx, cy = w // 2 + 2, h // 2 + dy
    d.polygon([(cx - 8, cy - 10), (cx - 8, cy + 10), (cx + 10, cy)], fill=col, outline=ink)


def g_stop(d, w, h, ink, dy, state):
    col = RED if state in ("normal", "hot", "pressed") else ink
    cx, cy = w // 2, h // 2 + dy
    d.rectangle([cx - 8, cy - 8, cx + 8, cy + 8], fill=col, outline=ink)


def g_speed(d, w, h, ink, dy, state):
    col = AMBER if state == "pressed" else ink
    pts = [(18, 5), (9, 17), (15, 17), (12, 27), (23, 13), (17, 13), (20, 5)]
    d.polygon([(x, y + dy) for x, y in pts], fill=col, outline=ink)


def round_button(w, state, draw_glyph):
    s = STATES[state]
    img = Image.new("RGB", (w, w), PANEL)
    body = Image.new("RGB", (w, w))
    vgradient(body, (0, 0, w, w), s["top"], s["bottom"])
    m = Image.new("L", (w, w), 0)
    ImageDraw.Draw(m).ellipse([0, 0, w - 1, w - 1], fill=255)
    img.paste(body, (0, 0), m)
    d = ImageDraw.Draw(img)
    d.ellipse([0, 0, w - 1, w - 1], outline=s["edge"], width=2 if state == "hot" else 1)
    draw_glyph(d, w, w, s["ink"], s["dy"], state)
    return img


def format_button(label, detail, selected, back=PANEL):
    w, h = 161, 25
    img, d, s = button_base(w, h, "pressed" if selected else "normal", 6, back)
    # A lamp shows the chosen format.
    lamp = GREEN if selected else (0x9C, 0xA4, 0xC0)
    d.ellipse([7, 8, 15, 16], fill=lamp, outline=DARK)
    d.text((22, 5 + s["dy"]), label, font=font(12, True), fill=s["ink"])
    if detail:
        box = d.textbbox((0, 0), detail, font=font(10))
        d.text((w - 8 - (box[2] - box[0]), 7 + s["dy"]), detail, font=font(10), fill=DARK)
    return img


def text_button(w, h, text, state, back):
    img, d, s = button_base(w, h, state, 6, back)
    centred_text(d, w, h, text, font(12, True), s["ink"], 0, s["dy"])
    return img


def radio(on):
    w, h = 17, 13
    img = Image.new("RGB", (w, h), DIALOG)
    d = ImageDraw.Draw(img)
    d.ellipse([2, 0, 14, 12], fill=LIGHT, outline=INK)
    if on:
        d.ellipse([5, 3, 11, 9], fill=ACCENT)
    return img


def question():
    w = 48
    img = Image.new("RGB", (w, w), DIALOG)
    body = Image.new("RGB", (w, w))
    vgradient(body, (0, 0, w, w), (0x6C, 0xA8, 0xF0), (0x1C, 0x5C, 0xB8))
    m = Image.new("L", (w, w), 0)
    ImageDraw.Draw(m).ellipse([2, 2, w - 3, w - 3], fill=255)
    img.paste(body, (0, 0), m)
    d = ImageDraw.Draw(img)
    d.ellipse([2, 2, w - 3, w - 3], outline=INK)
    centred_text(d, w, w, "?", font(30, True), (0xFF, 0xFF, 0xFF), 0, 0)
    return img


# ------------------------------------------------------------------ panels


def recessed(img, box, fill, radius=4):
    d = ImageDraw.Draw(img)
    x0, y0, x1, y1 = box
    d.rounded_rectangle([x0, y0, x1, y1], radius=radius, fill=fill, outline=DARK)
    d.line([(x0 + 2, y0 + 1), (x1 - 2, y0 + 1)], fill=mix(fill, INK, 0.35))


def background():
    w, h = 525, 346
    img = Image.new("RGB", (w, h))
    vgradient(img, (0, 0, w, h), (0xC4, 0xCC, 0xE8), (0x9C, 0xA6, 0xCC))
    d = ImageDraw.Draw(img)
    # Title band.
    vgradient(img, (0, 0, w, 34), (0x4A, 0x58, 0x94), (0x2C, 0x36, 0x66))
    d.line([(0, 34), (w, 34)], fill=(0x1A, 0x20, 0x40))
    d.text((48, 6), "Mivo", font=font(18, True), fill=(0xFF, 0xFF, 0xFF))
    d.text((104, 12), "media converter", font=font(11), fill=(0xC8, 0xD0, 0xF0))
    # Queue panel, format column, destination and progress areas.
    recessed(img, (16, 42, 324, 228), (0xFF, 0xFF, 0xFF))
    recessed(img, (334, 34 + 0, 507, 250), PANEL, 6)
    d.text((150, 232), "Queue", font=font(10, True), fill=DARK)
    recessed(img, (16, 254, 324, 298), PANEL, 6)
    recessed(img, (340, 252, 507, 300), PANEL, 6)
    recessed(img, (18, 304, 506, 340), mix(FACE, DARK, 0.2), 6)
    d.rounded_rectangle([0, 0, w - 1, h - 1], radius=4, outline=(0x1A, 0x20, 0x40))
    return img


def splash():
    w, h = 287, 213
    img = Image.new("RGB", (w, h))
    vgradient(img, (0, 0, w, h), (0x3C, 0x4C, 0x8C), (0x14, 0x1A, 0x38))
    d = ImageDraw.Draw(img)
    # A waveform turning into frames.
    for x in range(16, 150):
        y = 150 + 22 * math.sin(x / 9.0) * math.exp(-((x - 80) / 60.0) ** 2)
        d.line([(x, 150), (x, y)], fill=(0x5C, 0x9C, 0xF0))
    for i in range(4):
        x = 160 + i * 28
        d.rectangle([x, 132, x + 22, 166], outline=(0xA8, 0xC4, 0xFF), width=2)
        d.rectangle([x + 4, 138, x + 18, 160], fill=mix((0x5C, 0x9C, 0xF0), (0xFF, 0xFF, 0xFF), i / 4))
    d.text((20, 22), "Mivo", font=font(46, True), fill=(0xFF, 0xFF, 0xFF))
    d.text((22, 78), "Media converter", font=font(14), fill=(0xC8, 0xD4, 0xFF))
    d.text((20, 186), "Loading codecs ...", font=font(11), fill=(0xA0, 0xAC, 0xD8))
    return img


def about():
    w, h = 300, 178
    img = Image.new("RGB", (w, h), FACE)  # lines are wiped with this colour while they slide in
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, w - 1, h - 1], outline=DARK)
    return img


def folder_field():
    img = Image.new("RGB", (240, 29), PANEL)
    recessed(img, (0, 0, 239, 28), (0xF4, 0xF6, 0xFC), 5)
    return img


def progress_back():
    img = Image.new("RGB", (480, 29), FACE)
    recessed(img, (0, 0, 479, 28), (0xE4, 0xE8, 0xF4), 6)
    return img


def progress_fill():
    w, h = 469, 21
    img = Image.new("RGB", (w, h))
    vgradient(img, (0, 0, w, h), (0x9C, 0xE0, 0xB0), (0x2E, 0x9A, 0x56))
    d = ImageDraw.Draw(img)
    for x in range(-h, w, 14):
        d.polygon([(x, h), (x + 6, h), (x + 6 + h, 0), (x + h, 0)], fill=(0x48, 0xB0, 0x6C))
    d.line([(0, 1), (w, 1)], fill=(0xD0, 0xF4, 0xDC))
    return img


def icon(size):
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([0, 0, size - 1, size - 1], radius=size // 5, fill=(0x3C, 0x4C, 0x8C, 255),
                        outline=(0x14, 0x1A, 0x38, 255))
    c = size / 2
    r = size * 0.3
    d.polygon([(c - r * 0.7, c - r), (c - r * 0.7, c + r), (c + r, c)], fill=(0x6C, 0xE0, 0x8C, 255))
    return img


def main():
    out = {}
    out[108] = background()
    out[337] = splash()
    out[372] = about()
    out[362] = folder_field()
    out[363] = progress_back()
    out[364] = progress_fill()
    # Push buttons: (normal, pressed, disabled, hot) -> glyph and size.
    pushes = [
        ((347, 348, 345, 346), (32, 26), g_about),
        ((390, 388, 391, 389), (23, 21), g_pin),
        ((343, 344, 341, 342), (23, 21), g_minimise),
        ((339, 340, 349, 338), (23, 21), g_close),
        ((352, 353, 357, 351), (38, 20), g_plus),
        ((356, 350, 354, 355), (38, 20), g_minus),
        ((360, 358, 361, 359), (32, 32), g_folder),
        ((395, 394, 395, 396), (32, 32), g_speed),
    ]
    for ids, (w, h), g in pushes:
        for state, rid in zip(("normal", "pressed", "disabled", "hot"), ids):
            # The four small buttons stand on the title band.
            out[rid] = glyph_button(w, h, state, g, back=BAND if h <= 26 and w <= 32 else PANEL)
    for ids, g in (((366, 367, 370, 366), g_play), ((369, 365, 368, 369), g_stop)):
        for state, rid in zip(("normal", "pressed", "disabled", "hot"), ids):
            out[rid] = round_button(40, state, g)
    formats = [
        (335, 325, "WAV", "44.1 kHz"),
        (327, 328, "MP3", "128 kBit"),
        (329, 330, "MPEG-2", "6.5 MBit"),
        (333, 334, "MPEG-1", "1.15 MBit"),
        (331, 332, "MPEG-2", "2.5 MBit"),
        (336, 326, "DV AVI", "25 MBit"),
        (374, 373, "MPEG-4 AVI", ""),
    ]
    for normal, pressed, label, detail in formats:
        out[normal] = format_button(label, detail, False)
        out[pressed] = format_button(label, detail, True)
    # The choice dialogs.
    out[381] = question()
    out[384] = text_button(94, 25, "PAL", "normal", DIALOG)
    out[376] = text_button(94, 25, "PAL", "pressed", DIALOG)
    out[382] = text_button(94, 25, "NTSC", "normal", DIALOG)
    out[383] = text_button(94, 25, "NTSC", "pressed", DIALOG)
    out[387] = text_button(161, 25, "OK", "normal", DIALOG)
    out[386] = text_button(161, 25, "OK", "pressed", DIALOG)
    out[385] = radio(False)
    out[377] = radio(True)
    for rid, img in sorted(out.items()):
        save(img, "bmp%d.png" % rid)
    icon(32).save(os.path.join(HERE, "icon137_32.png"), optimize=True)
    icon(16).save(os.path.join(HERE, "icon137_16.png"), optimize=True)


if __name__ == "__main__":
    main()
