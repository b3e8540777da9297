#!/usr/bin/env python3
"""Draws the Nerova Vault application icon and writes icons/icon.ico.

The artwork is a white vault door (ring, hinges, four-spoke handle) on a
rounded dark-teal square. Every size is drawn at four times its pixel size
with ImageMagick and scaled down, with thicker strokes and fewer details for
the small sizes so that they stay legible.

ImageMagick stores the small entries of an .ico as BMP, but the Windows
resource compiler and our own loader expect every entry PNG-compressed, so
the container is written here.

Usage: icons/make_icon.py [output.ico]     (needs ImageMagick's `convert`)
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SIZES = (16, 24, 32, 48, 64, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
TEAL_TOP = "#16737f"
TEAL_BOTTOM = "#0a3942"
SUPERSAMPLE = 4


def artwork(size):
    """MVG drawing commands for the white door on a 1000-unit canvas."""
    small = size <= 24
    ring_width = 96 if small else 58
    spoke_width = 84 if small else 46
    ring_radius = 290 if small else 300
    cmds = [
        "fill none stroke white stroke-linecap round",
        f"stroke-width {ring_width}",
        f"circle 500,500 {500 + ring_radius},500",
        f"stroke-width {spoke_width}",
    ]
    spoke = 200 if small else 185
    for dx, dy in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
        off = round(spoke * 0.7071)
        cmds.append(f"line 500,500 {500 + dx * off},{500 + dy * off}")
    cmds.append("stroke none fill white")
    hub = 100 if small else 78
    cmds.append(f"circle 500,500 {500 + hub},500")
    if not small:
        # Knobs at the ends of the handle's spokes.
        for dx, dy in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
            off = round(spoke * 0.7071)
            cmds.append(f"circle {500 + dx * off},{500 + dy * off} {500 + dx * off + 34},{500 + dy * off}")
        # Hinges on the left of the door.
        for top in (320, 610):
            cmds.append(f"roundrectangle 140,{top} 210,{top + 70} 18,18")
        # Teal hole in the hub, so the handle reads as a wheel.
        cmds.append(f"fill {TEAL_BOTTOM}")
        cmds.append("circle 500,500 528,500")
    if size >= 128:
        # Bolt marks inside the ring.
        cmds.append("fill none stroke white stroke-width 22")
        for i in range(12):
            if i % 3 == 0:
                continue  # leave room for the handle's spokes
            angle = math.radians(i * 30)
            x1, y1 = 500 + 222 * math.cos(angle), 500 + 222 * math.sin(angle)
            x2, y2 = 500 + 245 * math.cos(angle), 500 + 245 * math.sin(angle)
            cmds.append(f"line {x1:.1f},{y1:.1f} {x2:.1f},{y2:.1f}")
    return " ".join(cmds)


def render(size, out_png, workdir):
    big = size * SUPERSAMPLE
    scale = big / 1000.0
    radius = round(190 * scale)
    inset = round(24 * scale)
    mask = os.path.join(workdir, f"mask{size}.png")
    subprocess.run(
        ["convert", "-size", f"{big}x{big}", "xc:none", "-fill", "white",
         "-draw", f"roundrectangle {inset},{inset} {big - 1 - inset},{big - 1 - inset} {radius},{radius}",
         mask],
        check=True)
    art = os.path.join(workdir, f"art{size}.png")
    subprocess.run(
        ["convert", "-size", f"{big}x{big}", f"gradient:{TEAL_TOP}-{TEAL_BOTTOM}",
         mask, "-compose", "CopyOpacity", "-composite",
         "-compose", "Over",
         "-draw", f"scale {scale},{scale} {artwork(size)}",
         art],
        check=True)
    subprocess.run(
        ["convert", art, "-filter", "Lanczos", "-resize", f"{size}x{size}",
         "-strip", "-define", "png:exclude-chunks=date,time",
         f"PNG32:{out_png}"],
        check=True)


def write_ico(pngs, out_path):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    directory = b""
    for size, data in pngs:
        if not data.startswith(PNG_SIGNATURE):
            raise SystemExit(f"{size} px image is not a PNG")
        dim = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out_path, "wb") as f:
        f.write(header + directory + b"".join(data for _, data in pngs))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "icon.ico")
    if shutil.which("convert") is None:
        raise SystemExit("ImageMagick's convert is required")
    with tempfile.TemporaryDirectory() as workdir:
        pngs = []
        for size in SIZES:
            png = os.path.join(workdir, f"icon{size}.png")
            render(size, png, workdir)
            with open(png, "rb") as f:
                pngs.append((size, f.read()))
        write_ico(pngs, out)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
