#!/usr/bin/python3
# Test-only reference: runs a selfie segmentation model in float64 with numpy,
# reading the model file with its own parser, on the fixed input of
# MlSegmentationTests.cpp (fixedInput), and prints the output at every 4th row
# and column.
# Used once to write the reference fixture:
#   segmentation_reference.py MODEL > FIXTURE
import struct
import sys

import numpy as np

data = open(sys.argv[1], 'rb').read()


def u32(o): return struct.unpack_from('<I', data, o)[0]
def i32(o): return struct.unpack_from('<i', data, o)[0]
def ref(o): return o + u32(o)


def table(o):
    vt = o - i32(o)
    vlen = struct.unpack_from('<H', data, vt)[0]

    def field(i):
        if 4 + 2 * i >= vlen:
            return None
        off = struct.unpack_from('<H', data, vt + 4 + 2 * i)[0]
        return o + off if off else None
    return field


def vector(o):
    p = ref(o)
    return p + 4, u32(p)


def ints(o):
    if o is None:
        return []
    p, n = vector(o)
    return [i32(p + 4 * k) for k in range(n)]


model = table(ref(0))
codes = []
p, n = vector(model(1))
for k in range(n):
    t = table(ref(p + 4 * k))
    dep = struct.unpack_from('<b', data, t(0))[0] if t(0) else 0
    new = i32(t(3)) if t(3) else 0
    codes.append(max(dep, new))
buffers = []
p, n = vector(model(4))
for k in range(n):
    t = table(ref(p + 4 * k))
    if t(0):
        q, m = vector(t(0))
        buffers.append(data[q:q + m])
    else:
        buffers.append(b'')
graph = table(ref(vector(model(2))[0]))
values = {}
tp, tn = vector(graph(0))
shapes = []
for k in range(tn):
    t = table(ref(tp + 4 * k))
    shape = ints(t(0))
    kind = data[t(1)] if t(1) else 0
    raw = buffers[u32(t(2))] if t(2) else b''
    shapes.append(shape)
    if raw:
        dtype = {0: '<f4', 1: '<f2', 2: '<i4'}[kind]
        values[k] = np.frombuffer(raw, dtype=dtype).reshape(shape).astype(np.float64 if kind != 2 else np.int64)


def opt(t, i, fmt, default):
    o = t(i)
    return struct.unpack_from(fmt, data, o)[0] if o else default


def same_pad(n_in, k, s):
    out = -(-n_in // s)
    total = max((out - 1) * s + k - n_in, 0)
    return out, total // 2


def conv(x, w, b, stride, padding, depthwise):
    _, h, wd, c = x.shape
    kh, kw = w.shape[1], w.shape[2]
    if padding == 0:
        oh, pt = same_pad(h, kh, stride[0])
        ow, pl = same_pad(wd, kw, stride[1])
    else:
        oh, pt = (h - kh) // stride[0] + 1, 0
        ow, pl = (wd - kw) // stride[1] + 1, 0
    padded = np.zeros((h + kh + stride[0] * oh, wd + kw + stride[1] * ow, c))
    padded[pt:pt + h, pl:pl + wd] = x[0]
    out = np.zeros((oh, ow, w.shape[3] if depthwise else w.shape[0]))
    for ky in range(kh):
        for kx in range(kw):
            patch = padded[ky:ky + stride[0] * oh:stride[0], kx:kx + stride[1] * ow:stride[1]][:oh, :ow]
            if depthwise:
                out += patch * w[0, ky, kx]
            else:
                out += np.einsum('yxc,oc->yxo', patch, w[:, ky, kx, :])
    return (out + b)[None]


def resize(x, oh, ow):
    _, h, w, _ = x.shape

    def axis(n_out, n_in):
        f = (np.arange(n_out) + 0.5) * (n_in / n_out) - 0.5
        lo = np.clip(np.floor(f).astype(int), 0, n_in - 1)
        hi = np.clip(np.ceil(f).astype(int), 0, n_in - 1)
        return lo, hi, f - np.floor(f)
    y0, y1, dy = axis(oh, h)
    x0, x1, dx = axis(ow, w)
    top = x[0][y0][:, x0] * (1 - dx)[None, :, None] + x[0][y0][:, x1] * dx[None, :, None]
    bottom = x[0][y1][:, x0] * (1 - dx)[None, :, None] + x[0][y1][:, x1] * dx[None, :, None]
    return (top * (1 - dy)[:, None, None] + bottom * dy[:, None, None])[None]



def fixed_input(h, w):
    """A shaded head-and-shoulders figure on grey, in model coordinates 0..1."""
    yy, xx = np.meshgrid(np.arange(h, dtype=np.float64), np.arange(w, dtype=np.float64), indexing='ij')
    X, Y = xx * 256.0 / w, yy * 256.0 / h
    img = np.zeros((h, w, 3)) + 0.5
    shade = (1.0 - 0.25 * Y / 256.0 - 0.1 * X / 256.0) * (1.0 + 0.05 * np.sin(0.7 * X) * np.cos(1.3 * Y))
    head = ((X - 128) / 38.0) ** 2 + ((Y - 100) / 48.0) ** 2 <= 1
    neck = (abs(X - 128) < 16) & (Y > 130) & (Y < 175)
    body = ((X - 128) / 105.0) ** 2 + ((Y - 270) / 100.0) ** 2 <= 1
    hair = (((X - 128) / 42.0) ** 2 + ((Y - 92) / 50.0) ** 2 <= 1) & ((Y < 80) | (abs(X - 128) > 32))
    for mask, colour in ((body, (0.3, 0.35, 0.5)), (neck, (0.8, 0.6, 0.5)), (head, (0.9, 0.7, 0.58)), (hair, (0.25, 0.17, 0.1))):
        for c in range(3):
            img[..., c] = np.where(mask, np.clip(colour[c] * shade, 0, 1), img[..., c])
    eyes = ((X - 113) ** 2 + (Y - 95) ** 2 < 16) | ((X - 143) ** 2 + (Y - 95) ** 2 < 16)
    img[eyes] = (0.1, 0.1, 0.1)
    img[(abs(X - 128) < 12) & (abs(Y - 122) < 3)] = (0.6, 0.2, 0.2)
    return img.astype(np.float32).astype(np.float64)


inputs, outputs = ints(graph(1)), ints(graph(2))
shape = shapes[inputs[0]]
h, w = shape[1], shape[2]
values[inputs[0]] = fixed_input(h, w)[None]

op_p, op_n = vector(graph(3))
for k in range(op_n):
    t = table(ref(op_p + 4 * k))
    code = codes[u32(t(0)) if t(0) else 0]
    ins, outs = ints(t(1)), ints(t(2))
    o = table(ref(t(4))) if t(4) else (lambda i: None)
    a = values.get(ins[0])
    if code == 6:
        r = a
    elif code in (3, 4):
        if code == 3:
            pad, sw, sh, act = opt(o, 0, '<b', 0), opt(o, 1, '<i', 1), opt(o, 2, '<i', 1), opt(o, 3, '<b', 0)
        else:
            pad, sw, sh, act = opt(o, 0, '<b', 0), opt(o, 1, '<i', 1), opt(o, 2, '<i', 1), opt(o, 4, '<b', 0)
        assert act == 0
        r = conv(a, values[ins[1]], values[ins[2]], (sh, sw), pad, code == 4)
    elif code == 32:
        wgt, b = values[ins[1]], values[ins[2]]
        _, ih, iw, _ = a.shape
        r = np.zeros((1, ih * 2, iw * 2, wgt.shape[0]))
        for ky in range(2):
            for kx in range(2):
                r[0, ky::2, kx::2] = np.einsum('yxc,oc->yxo', a[0], wgt[:, ky, kx, :])
        r = r + b
    elif code == 0:
        r = a + values[ins[1]]
    elif code == 18:
        r = a * values[ins[1]]
    elif code == 117:
        r = a * np.clip(a + 3, 0, 6) / 6
    elif code == 19:
        r = np.maximum(a, 0)
    elif code == 14:
        r = 1 / (1 + np.exp(-a))
    elif code == 1:
        fw, fh = opt(o, 3, '<i', 1), opt(o, 4, '<i', 1)
        assert fw == a.shape[2] and fh == a.shape[1], 'only the global pool of these models'
        r = a.mean(axis=(1, 2), keepdims=True)
    elif code == 40:
        r = a.mean(axis=(1, 2), keepdims=True)
    elif code == 23:
        size = values[ins[1]]
        r = resize(a, int(size[0]), int(size[1]))
    else:
        raise SystemExit('operator %d not in the reference' % code)
    values[outs[0]] = r.reshape(shapes[outs[0]])

out = values[outputs[0]][0, :, :, 0]
print('# rows cols step', out.shape[0], out.shape[1], 4)
for y in range(0, out.shape[0], 4):
    print(' '.join('%.6f' % out[y, x] for x in range(0, out.shape[1], 4)))
