#!/usr/bin/env python3
"""Write the encoder fuzzer's seed corpus: a few short sounds, each in one of
the input's forms (see encoder_fuzz.cpp), for the fuzzer to mutate from.

Usage: make_encoder_corpus.py [OUT_DIR]     (default: corpus-encoder/ beside this script)

Every run writes the same bytes.
"""

import math
import os
import struct
import sys


def sound(mode, cutting, samples):
    """16-bit little-endian samples behind the mode and cutting bytes."""
    return bytes([mode, cutting]) + b"".join(struct.pack("<h", s) for s in samples)


def byte_sound(mode, cutting, codes):
    """One byte a sample: below 16 an extreme (0: 32767, 1: -32768, 2: 0, ...)."""
    return bytes([mode | 0x40, cutting]) + bytes(codes)


SEEDS = {
    # A tone in one channel, more than two blocks, cut into pieces.
    "tone": sound(0x00, 0x05, [round(12000 * math.sin(i * 0.07)) for i in range(70)]),
    # Two channels, full-scale square beside a quiet tone, deeper search.
    "square_stereo_best": sound(0x81, 0x33, [s for i in range(60) for s in
                                             (32767 if i % 20 < 10 else -32768,
                                              round(300 * math.sin(i * 0.3)))]),
    # The extremes in turn, then in runs: the strong filters predict beyond 16 bits.
    "extremes": byte_sound(0x00, 0x07, [0, 1] * 20 + [0] * 9 + [1] * 13 + [0] * 3 + [1] * 30),
    # Three channels of silence, one full-scale click, a last block cut short.
    "click_three": sound(0x02, 0x11, [32767 if i == 100 else 0 for i in range(3 * 45)]),
    # Loud noise a byte a sample, deeper search.
    "noise_best": byte_sound(0x80, 0x5A, [(i * 167 + 13) % 256 for i in range(90)]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                             "corpus-encoder")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name + ".raw"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
