"""The 16 x 16 luma thumbnail rendered with numpy in float32, from the rule
alone: grid line i covers floor(i*n/16) .. max(floor((i+1)*n/16), that + 1),
not past n; each pixel's luma is 0.299 R + 0.587 G + 0.114 B in float32
(left to right), the cell's pixels are summed one after another row by row,
the sum is divided by the pixel count, truncated and capped at 255.

Reads frames on standard input as lines "<width> <height> <hex of RGBA>" and
prints the 256 cells of each, space-separated, one frame a line.
"""
import sys

import numpy as np

F = np.float32


def spans(n):
    out = []
    for i in range(16):
        begin = i * n // 16
        end = min(max((i + 1) * n // 16, begin + 1), n)
        out.append((begin, end))
    return out


for line in sys.stdin:
    w, h, data = line.split()
    w, h = int(w), int(h)
    pixels = np.frombuffer(bytes.fromhex(data), dtype=np.uint8)[: w * h * 4].reshape(h, w, 4)
    rgb = pixels[:, :, :3].astype(F)
    luma = (F(0.299) * rgb[:, :, 0] + F(0.587) * rgb[:, :, 1]) + F(0.114) * rgb[:, :, 2]
    cells = []
    for y0, y1 in spans(h):
        for x0, x1 in spans(w):
            block = luma[y0:y1, x0:x1].ravel()  # row by row
            total = np.add.accumulate(block, dtype=F)[-1]
            mean = F(total / F(block.size))
            cells.append(min(255, int(np.trunc(mean))))
    print(" ".join(str(c) for c in cells))
