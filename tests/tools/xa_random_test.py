"""Checks for korvane-xa-random, the random XA file generator built with the
tests. The test command runs these through CTest, which names the built
generator in KORVANE_XA_RANDOM; without it they are skipped."""

import os
import subprocess
import struct
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_xa as mx  # noqa: E402

GENERATOR = os.environ.get("KORVANE_XA_RANDOM")


@unittest.skipUnless(GENERATOR, "KORVANE_XA_RANDOM names no built generator")
class RandomFiles(unittest.TestCase):

    def run_generator(self, *args):
        return subprocess.run([GENERATOR, *args], capture_output=True, text=True)

    def make(self, nbytes, channels, seed=1):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "r.xa")
            result = self.run_generator(path, "--bytes", str(nbytes),
                                        "--channels", str(channels), "--seed", str(seed))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(path, "rb") as f:
                return f.read()

    def test_size_is_header_plus_whole_groups(self):
        for nbytes, channels, size in ((1000, 1, 1000), (1000, 3, 999),
                                       (10, 2, 24), (24 + 15 * 2 * 4 + 1, 2,
                                                     24 + 15 * 2 * 4)):
            with self.subTest(nbytes=nbytes, channels=channels):
                self.assertEqual(len(self.make(nbytes, channels)), size)

    def test_headers_valid_at_every_block_of_every_channel(self):
        # Over 1 MiB so the file is written in several pieces.
        channels = 3
        data = self.make(2_500_000, channels, seed=7)
        self.assertEqual(data[:8], bytes(8))
        self.assertEqual(struct.unpack_from("<HHIIHH", data, 8),
                         (1, 3, 37800, 226800, 6, 16))
        stream = data[24:]
        self.assertEqual(len(stream) % channels, 0)
        filters, shifts = set(), set()
        for k in range(channels):
            headers = stream[k::15 * channels]
            self.assertEqual(len(headers), -(-(len(stream) // channels) // 15))
            self.assertLess(max(headers), 0x50, f"channel {k}")
            filters |= {h >> 4 for h in headers}
            shifts |= {h & 15 for h in headers}
        self.assertEqual(filters, set(range(5)))
        self.assertEqual(shifts, set(range(16)))
        # Data bytes are not held to the header range.
        self.assertGreater(max(stream[channels:15 * channels]), 0x4F)

    def test_seed_fixes_content_and_file_decodes(self):
        a = self.make(3000, 2, seed=4)
        self.assertEqual(a, self.make(3000, 2, seed=4))
        self.assertNotEqual(a[24:], self.make(3000, 2, seed=5)[24:])
        # 1488 groups, of which 100 hold headers: 1388 * 2 frames of 2.
        _, out = mx.decode(a)
        self.assertEqual(len(out), 1388 * 2 * 2)

    def test_channel_count_is_one_byte(self):
        data = self.make(1000, 255)
        self.assertEqual(data[10:12], b"\xff\x00")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "too-many.xa")
            for channels in ("0", "256"):
                with self.subTest(channels=channels):
                    result = self.run_generator(out, "--bytes", "1000", "--channels", channels)
                    self.assertEqual(result.returncode, 2)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
