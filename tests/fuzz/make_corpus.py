#!/usr/bin/env python3
"""Write the decoder fuzzer's seed corpus: a few small XA file images, each
reaching a different way a decode can go, for the fuzzer to mutate from.

Usage: make_corpus.py [OUT_DIR]     (default: corpus/ beside this script)

Every run writes the same bytes. The eight leading bytes, which the converter
never reads, seed the fuzzer's cutting of the stream into pieces; they differ
from file to file so that the seeds start from different cuttings.
"""

import os
import struct
import sys

BLOCK = 15  # a header byte and 14 data bytes per channel


def xa_file(lead, channels, stream):
    record = struct.pack("<HHIIHH", 1, channels, 37800, 37800 * channels * 2,
                         channels * 2, 16)
    assert len(lead) == 8
    return bytes(lead) + record + bytes(stream)


def blocks(channels, headers, data):
    """Whole blocks: one header group from `headers` (one list per block, a
    byte per channel), then 14 data groups from data(block, group, channel)."""
    out = bytearray()
    for b, group_headers in enumerate(headers):
        assert len(group_headers) == channels
        out += bytes(group_headers)
        for g in range(BLOCK - 1):
            out += bytes(data(b, g, c) & 0xFF for c in range(channels))
    return out


def mixed(b, g, c):
    return (b * 89 + g * 37 + c * 11 + 5) & 0xFF


SEEDS = {
    # The header alone: an empty stream.
    "header_only": xa_file(b"\0" * 8, 1, b""),
    # One channel through filters 0, 1 and 2, then a block cut short.
    "mono": xa_file(b"\x01\x02\x03\x04\x05\x06\x07\x08", 1,
                    blocks(1, [[0x0C], [0x18], [0x26]], mixed) + bytes([0x30, 0x12, 0x9E])),
    # Two channels: filter 3 and filter 4, then shift 13, which silences the codes.
    "stereo": xa_file(b"\x11\x22\x33\x44\x55\x66\x77\x88", 2,
                      blocks(2, [[0x31, 0x4B], [0x3D, 0x2F]], mixed)),
    # The largest code at the smallest shift under the filter that rings most:
    # samples far outside 16 bits, written as their low 16.
    "loud": xa_file(b"\xF0\xE1\xD2\xC3\xB4\xA5\x96\x87", 1,
                    blocks(1, [[0x20]] * 4, lambda b, g, c: 0x77)),
    # A filter above 4 in the very first header.
    "bad_first": xa_file(b"\x02\0\0\0\0\0\0\0", 1, bytes([0x5C, 0x11, 0x22])),
    # Stereo: a whole block, then the second channel's next header is bad.
    "bad_middle": xa_file(b"\x03\x10\0\0\0\0\0\0", 2,
                          blocks(2, [[0x0C, 0x0C]], mixed) + bytes([0x1A, 0xF0, 0x33, 0x44])),
    # No channel to carry the data.
    "no_channels": xa_file(b"\x04\0\0\0\0\0\0\0", 0, bytes(range(0x0C, 0x0C + 20))),
    # Three channels: a whole block, then a last group missing its last byte.
    "short_group": xa_file(b"\x05\x77\0\0\0\0\0\0", 3,
                           blocks(3, [[0x0C, 0x1B, 0x4A]], mixed) + bytes([0x10, 0x20])),
    # The most channels the count byte holds: a header group, two data groups
    # and a short group.
    "channels_255": xa_file(b"\x06\x55\xAA\0\0\0\0\0", 255,
                            bytes((c % 5) << 4 | (c % 16) for c in range(255))
                            + bytes(mixed(0, g, c) for g in range(2) for c in range(255))
                            + bytes(100)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, image in SEEDS.items():
        with open(os.path.join(out, name + ".xa"), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
