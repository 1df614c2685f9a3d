#!/usr/bin/env python3
"""Write the WAV reader fuzzer's seed corpus: a few small WAV files, each
reaching a different way the reader can go, for the fuzzer to mutate from.

Usage: make_wav_corpus.py [OUT_DIR]     (default: corpus-wav/ beside this script)

Every run writes the same bytes. Each file has four leading bytes that seed the
fuzzer's cutting of the header into pieces and of the samples into steps;
they differ from seed to seed so that the seeds start from different cuttings.
"""

import os
import struct
import sys

GUID_TAIL = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def chunk(cid, body, size=None):
    out = cid + struct.pack("<I", len(body) if size is None else size) + body
    return out + (b"\0" if size is None and len(body) % 2 else b"")


def riff(*chunks, magic=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return magic + struct.pack("<I", len(body)) + body


def fmt(tag, channels, rate, bits, align=None, extra=b""):
    align = channels * ((bits + 7) // 8) if align is None else align
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
                 + extra)


def extensible(subformat, channels, rate, bits, valid):
    align = channels * bits // 8
    body = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align, bits, 22, valid,
                       3 if channels == 2 else 0)
    return chunk(b"fmt ", body + struct.pack("<I", subformat) + GUID_TAIL)


def ramp(count, width, signed=True):
    """`count` samples of `width` bytes stepping across the whole range."""
    span = 1 << (8 * width)
    start = -(span // 2) if signed else 0
    return b"".join(((start + i * (span // count)) % span).to_bytes(width, "little")
                    for i in range(count))


SEEDS = {
    "pcm16_stereo": (b"\x01\x00\x00\x00",
                     riff(fmt(1, 2, 44100, 16), chunk(b"data", ramp(32, 2)))),
    # Odd chunks with their pad bytes before and after fmt.
    "pcm8_chunks": (b"\x02\x13\x00\x00",
                    riff(chunk(b"JUNK", b"\xAA" * 3), fmt(1, 1, 8000, 8),
                         chunk(b"LIST", b"INFOISFT\x03\0\0\0Kor"), chunk(b"data", ramp(17, 1, False)))),
    "pcm24_extensible": (b"\x03\x27\x01\x00",
                         riff(extensible(1, 2, 96000, 24, 20), chunk(b"fact", b"\x08\0\0\0"),
                              chunk(b"data", ramp(16, 3)))),
    # As sox writes float on a pipe: an 18-byte fmt, a fact chunk, a data size
    # far beyond the end.
    "float32_pipe": (b"\x04\x40\x02\x00",
                     riff(fmt(3, 2, 44100, 32, extra=b"\0\0"), chunk(b"fact", b"\0\xfe\xff\x0f"),
                          chunk(b"data", struct.pack("<8f", 0.5, -0.5, 1.0, -1.0, 1.5, -2.0,
                                                     1 / 32768, float("nan")), size=0x7FFFF000))),
    "float64": (b"\x05\x00\x10\x00",
                riff(fmt(3, 1, 22050, 64), chunk(b"data", struct.pack("<4d", 0.25, -1e300, 2.5 / 32768,
                                                                      float("inf"))))),
    # A data size left at 0xFFFFFFFF, and a last frame cut short.
    "pcm32_streaming": (b"\x06\x31\x00\x02",
                        riff(fmt(1, 2, 48000, 32), chunk(b"data", ramp(8, 4) + b"\x01\x02\x03",
                                                         size=0xFFFFFFFF))),
    "ms_adpcm": (b"\x07\x00\x00\x00",
                 riff(fmt(2, 1, 22050, 4, align=256, extra=b"\x20\0" + bytes(32)),
                      chunk(b"data", bytes(16)))),
    "rf64": (b"\x08\x00\x00\x00", riff(fmt(1, 1, 8000, 16), chunk(b"data", bytes(4)), magic=b"RF64")),
    "data_before_fmt": (b"\x09\x00\x00\x00",
                        riff(chunk(b"data", bytes(4)), fmt(1, 1, 8000, 16))),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-wav")
    os.makedirs(out, exist_ok=True)
    for name, (lead, image) in SEEDS.items():
        assert len(lead) == 4
        with open(os.path.join(out, name + ".wav"), "wb") as f:
            f.write(lead + image)


if __name__ == "__main__":
    main()
