"""Pillow's bilinear resize of a raw RGBA file: resize_oracle.py IN W H OUT_W OUT_H OUT."""
import sys

from PIL import Image

path, w, h, ow, oh, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
with open(path, "rb") as f:
    image = Image.frombytes("RGBA", (w, h), f.read())
with open(out, "wb") as f:
    f.write(image.resize((ow, oh), Image.BILINEAR).tobytes())
