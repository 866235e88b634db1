"""Bilinear down-scaling in 32-bit floats, written from the rule alone.

Usage: bilinear_oracle.py PIXELS WIDTH HEIGHT BGRA OUT_W OUT_H OUT
Reads WIDTH x HEIGHT pixels of four bytes from PIXELS and writes OUT_W x OUT_H
red, green, blue bytes to OUT. Every arithmetic step is rounded to a 32-bit
float the way the C++ code's float operations are (a double holds the exact
result of one float addition or multiplication, so rounding it once is exact).
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def main():
    path, w, h, bgra, ow, oh, out = sys.argv[1:]
    w, h, ow, oh, bgra = int(w), int(h), int(ow), int(oh), bgra == "1"
    data = open(path, "rb").read()
    red, blue = (2, 0) if bgra else (0, 2)
    ry = f32(f32(h) / f32(oh))
    rx = f32(f32(w) / f32(ow))
    result = bytearray()
    for j in range(oh):
        sy = max(f32(f32(ry * f32(j + 0.5)) - 0.5), 0.0)
        y0 = min(int(sy), h - 1)
        y1 = min(y0 + 1, h - 1)
        fy = f32(sy - y0)
        for i in range(ow):
            sx = max(f32(f32(rx * f32(i + 0.5)) - 0.5), 0.0)
            x0 = min(int(sx), w - 1)
            x1 = min(x0 + 1, w - 1)
            fx = f32(sx - x0)
            for c in (red, 1, blue):
                def p(x, y):
                    return float(data[(y * w + x) * 4 + c])
                top = f32(f32(f32(1.0 - fx) * p(x0, y0)) + f32(fx * p(x1, y0)))
                bottom = f32(f32(f32(1.0 - fx) * p(x0, y1)) + f32(fx * p(x1, y1)))
                v = f32(f32(f32(1.0 - fy) * top) + f32(fy * bottom))
                r = math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)
                result.append(max(0, min(255, int(r))))
    open(out, "wb").write(bytes(result))


main()
