"""Reading an open popup menu from the screen, without accessibility or OCR:
find the popup window, cut it out of a screenshot and split it into rows of
text and separator lines."""

import re
import subprocess

INK = 110          # darker than this is glyph ink on a light menu
RULE_DELTA = 10    # a separator differs this much from the background


def popup_windows(run):
    """Viewable override-redirect top-level windows (open menus), as
    (id, x, y, width, height)."""
    tree = run.x("xwininfo", "-root", "-children")
    found = []
    for match in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", tree, re.M):
        wid, width, height, x, y = match.groups()
        width, height = int(width), int(height)
        if width < 20 or height < 20:
            continue
        info = run.x("xwininfo", "-id", wid, check=False)
        if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
            found.append((int(wid, 16), int(x), int(y), width, height))
    return found


def gray_pixels(run, image, box):
    """Rows of 8-bit gray values of the box (x, y, width, height) of a PNG."""
    x, y, width, height = box
    raw = subprocess.run(["convert", image, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         capture_output=True, timeout=30, check=True).stdout
    return [raw[r * width:(r + 1) * width] for r in range(height)]


def menu_rows(rows):
    """Split a menu image into bands from top to bottom: ("text", first row,
    last row) for rows with glyph ink, ("rule", row, row) for a line that
    crosses most of the width without ink."""
    if not rows:
        return []
    width = len(rows[0])
    margin = max(2, width // 20)
    histogram = {}
    for row in rows:
        for value in row[margin:width - margin]:
            histogram[value] = histogram.get(value, 0) + 1
    background = max(histogram, key=histogram.get)
    bands = []
    for index, row in enumerate(rows):
        inner = row[margin:width - margin]
        if any(v < INK for v in inner):
            kind = "text"
        elif sum(abs(v - background) >= RULE_DELTA for v in inner) > 0.6 * len(inner):
            kind = "rule"
        else:
            continue
        if bands and bands[-1][0] == kind and bands[-1][2] == index - 1:
            bands[-1] = (kind, bands[-1][1], index)
        else:
            bands.append((kind, index, index))
    # The popup's own border is a rule at the very edge; it is not a separator.
    return [b for b in bands if not (b[0] == "rule" and (b[1] <= 1 or b[2] >= len(rows) - 2))]


def band_pixels(rows, band):
    _, first, last = band
    return b"".join(rows[first:last + 1])
