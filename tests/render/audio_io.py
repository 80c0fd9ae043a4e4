"""Small WAV and AIFF readers and writers for the renderer's tests (standard library only).

Audio is a list of channels, each a list of floats in -1..1. WAV: 16- and 24-bit PCM and
32-bit float (plain or extensible header). AIFF: 16- and 24-bit PCM.
"""
import array
import math
import struct
import sys


def _to_int_bytes(channels, bits, big_endian):
    frames = len(channels[0])
    scale = float(2 ** (bits - 1))
    lo, hi = -(2 ** (bits - 1)), 2 ** (bits - 1) - 1
    values = array.array("i", [0] * (frames * len(channels)))
    for c, ch in enumerate(channels):
        for i, x in enumerate(ch):
            values[i * len(channels) + c] = max(lo, min(hi, int(round(x * scale))))
    if bits == 16:
        out = array.array("h", values)
        if (sys.byteorder == "little") == big_endian:
            out.byteswap()
        return out.tobytes()
    # 24-bit: the low three bytes of each little-endian int.
    raw = values.tobytes() if sys.byteorder == "little" else _swapped(values)
    packed = bytearray(3 * len(values))
    packed[0::3], packed[1::3], packed[2::3] = raw[0::4], raw[1::4], raw[2::4]
    if big_endian:
        packed[0::3], packed[2::3] = packed[2::3], packed[0::3]
    return bytes(packed)


def _swapped(values):
    copy = array.array("i", values)
    copy.byteswap()
    return copy.tobytes()


def _from_int_bytes(data, bits, num_channels, big_endian):
    if bits == 16:
        values = array.array("h")
        values.frombytes(data[: len(data) // 2 * 2])
        if (sys.byteorder == "little") == big_endian:
            values.byteswap()
        scale = 32768.0
    elif bits == 24:
        n = len(data) // 3
        wide = bytearray(4 * n)
        if big_endian:
            wide[1::4], wide[2::4], wide[3::4] = data[2 : 3 * n : 3], data[1 : 3 * n : 3], data[0 : 3 * n : 3]
        else:
            wide[1::4], wide[2::4], wide[3::4] = data[0 : 3 * n : 3], data[1 : 3 * n : 3], data[2 : 3 * n : 3]
        values = array.array("i")
        values.frombytes(bytes(wide))
        if sys.byteorder != "little":
            values.byteswap()
        scale = 2.0 ** 31
    else:
        raise ValueError("unsupported bit depth %d" % bits)
    return [[v / scale for v in values[c::num_channels]] for c in range(num_channels)]


def _chunks(data, start, big_endian):
    pos = start
    fmt = ">4sI" if big_endian else "<4sI"
    while pos + 8 <= len(data):
        cid, size = struct.unpack_from(fmt, data, pos)
        yield cid, data[pos + 8 : pos + 8 + size]
        pos += 8 + size + (size & 1)


def write_wav(path, channels, rate, bits=16):
    """bits: 16 or 24 for PCM, 32 for float."""
    nch = len(channels)
    if bits == 32:
        interleaved = array.array("f", [0.0] * (len(channels[0]) * nch))
        for c, ch in enumerate(channels):
            interleaved[c::nch] = array.array("f", ch)
        if sys.byteorder != "little":
            interleaved.byteswap()
        data, tag = interleaved.tobytes(), 3
    else:
        data, tag = _to_int_bytes(channels, bits, False), 1
    block = nch * bits // 8
    fmt = struct.pack("<HHIIHH", tag, nch, int(rate), int(rate) * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if len(data) & 1:
        body += b"\0"
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """Returns (channels, rate, bits, is_float)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    fmt = samples = None
    for cid, body in _chunks(data, 12, False):
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            samples = body
    tag, nch, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt, 0)
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    if tag == 3:
        values = array.array("f")
        values.frombytes(samples[: len(samples) // 4 * 4])
        if sys.byteorder != "little":
            values.byteswap()
        return [list(values[c::nch]) for c in range(nch)], rate, 32, True
    return _from_int_bytes(samples, bits, nch, False), rate, bits, False


def _ext80(x):
    e = int(math.floor(math.log2(x)))
    return struct.pack(">HQ", e + 16383, int(x * 2.0 ** (63 - e)))


def _from_ext80(b):
    e, m = struct.unpack(">HQ", b)
    return m * 2.0 ** (e - 16383 - 63)


def write_aiff(path, channels, rate, bits=16):
    nch, frames = len(channels), len(channels[0])
    data = _to_int_bytes(channels, bits, True)
    comm = struct.pack(">hIh", nch, frames, bits) + _ext80(rate)
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    if len(ssnd) & 1:
        body += b"\0"
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


def read_aiff(path):
    """Returns (channels, rate, bits)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"FORM" or data[8:12] not in (b"AIFF", b"AIFC"):
        raise ValueError("%s is not an AIFF file" % path)
    comm = ssnd = None
    for cid, body in _chunks(data, 12, True):
        if cid == b"COMM":
            comm = body
        elif cid == b"SSND":
            ssnd = body
    nch, frames, bits = struct.unpack_from(">hIh", comm, 0)
    rate = _from_ext80(comm[8:18])
    offset = struct.unpack_from(">I", ssnd, 0)[0]
    samples = ssnd[8 + offset : 8 + offset + frames * nch * bits // 8]
    return _from_int_bytes(samples, bits, nch, True), rate, bits


# ---------------------------------------------------------------------------------------
# Other formats through libsndfile itself (ctypes), the library the renderer reads them with.

import ctypes
import ctypes.util

SF_FORMATS = {
    "wav16": 0x010002,
    "flac16": 0x170002,
    "flac24": 0x170003,
    "vorbis": 0x200060,
    "opus": 0x200064,
    "mp3": 0x230082,
}
_SFM_READ, _SFM_WRITE = 0x10, 0x20


class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_lib = None


def _sndfile():
    global _lib
    if _lib is None:
        _lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
        _lib.sf_open.restype = ctypes.c_void_p
        _lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
        for name, ctype in (("sf_writef_float", ctypes.c_float), ("sf_readf_float", ctypes.c_float), ("sf_readf_int", ctypes.c_int)):
            fn = getattr(_lib, name)
            fn.restype = ctypes.c_int64
            fn.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctype), ctypes.c_int64]
        _lib.sf_close.argtypes = [ctypes.c_void_p]
        _lib.sf_strerror.restype = ctypes.c_char_p
        _lib.sf_strerror.argtypes = [ctypes.c_void_p]
    return _lib


def write_sndfile(path, channels, rate, fmt):
    """fmt: a key of SF_FORMATS."""
    lib = _sndfile()
    nch, frames = len(channels), len(channels[0])
    info = _SfInfo(0, int(rate), nch, SF_FORMATS[fmt], 0, 0)
    f = lib.sf_open(path.encode(), _SFM_WRITE, ctypes.byref(info))
    if not f:
        raise IOError("libsndfile cannot write %s: %s" % (path, lib.sf_strerror(None).decode()))
    data = (ctypes.c_float * (frames * nch))()
    for c, ch in enumerate(channels):
        data[c::nch] = ch
    lib.sf_writef_float(f, data, frames)
    lib.sf_close(f)


def read_sndfile(path, as_int=False):
    """Returns (channels, rate, format code). as_int gives the samples as 32-bit integers
    (24-bit samples shifted up by 8), for comparisons bit for bit."""
    lib = _sndfile()
    info = _SfInfo()
    f = lib.sf_open(path.encode(), _SFM_READ, ctypes.byref(info))
    if not f:
        raise IOError("libsndfile cannot read %s: %s" % (path, lib.sf_strerror(None).decode()))
    nch = info.channels
    data = ((ctypes.c_int if as_int else ctypes.c_float) * (info.frames * nch))()
    got = (lib.sf_readf_int if as_int else lib.sf_readf_float)(f, data, info.frames)
    lib.sf_close(f)
    values = list(data[: got * nch])
    return [values[c::nch] for c in range(nch)], info.samplerate, info.format
