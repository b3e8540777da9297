#!/usr/bin/env python3
"""Writes the PNG entries of a Windows .ico as hicolor theme icons.

Usage: extract_icons.py ICON.ico OUTPUT_DIR ICON_NAME SIZE...

Each SIZE must be a square PNG entry of the .ico (a width byte of 0 means
256); it is written, byte for byte, to OUTPUT_DIR/<size>x<size>/apps/
ICON_NAME.png. A missing size, an entry that is not PNG, or a PNG whose
header disagrees with the directory fails the build.
"""
import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def entries(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise SystemExit("not an icon file")
    for index in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        image = data[offset:offset + size]
        if len(image) != size:
            raise SystemExit(f"entry {index} runs past the end of the file")
        yield (width or 256, height or 256, image)


def png_size(image):
    if not image.startswith(PNG_SIGNATURE) or image[12:16] != b"IHDR":
        return None
    return struct.unpack_from(">II", image, 16)


def main(argv):
    if len(argv) < 5:
        raise SystemExit(__doc__)
    icon, output, name, sizes = argv[1], argv[2], argv[3], [int(s) for s in argv[4:]]
    with open(icon, "rb") as f:
        found = {(w, h): image for w, h, image in entries(f.read())}
    for size in sizes:
        image = found.get((size, size))
        if image is None:
            raise SystemExit(f"{icon} has no {size}x{size} entry")
        if png_size(image) != (size, size):
            raise SystemExit(f"the {size}x{size} entry of {icon} is not a {size}x{size} PNG")
        folder = os.path.join(output, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main(sys.argv)
