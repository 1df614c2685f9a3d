"""korvane-convert end to end, as a user meets it: the real binary on a folder
tree of real files, every output compared byte for byte with an independent
decode and with the single-file conversion.

Each scenario is written once, as data; the driver at the bottom plays it.
The test command runs this file through CTest for the Linux build, and for the
Windows build under Wine (KORVANE_RUNNER names the runner, KORVANE_PLATFORM is
"windows"), where the scenarios that need POSIX (pipes, signals, terminals,
/dev/full, users) are left out and the wildcard scenario is added.

Environment: KORVANE_CONVERT (the binary), optionally KORVANE_RUNNER and
KORVANE_PLATFORM.
"""

import dataclasses
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_xa as mx  # noqa: E402

CONVERT = os.environ.get("KORVANE_CONVERT")
RUNNER = os.environ.get("KORVANE_RUNNER")
WINDOWS = os.environ.get("KORVANE_PLATFORM") == "windows"
# The project's version, as the build knows it.
VERSION = os.environ.get("KORVANE_VERSION", "")
POSIX = not WINDOWS

# The tree every scenario starts from: valid files of several shapes, invalid
# ones, and names with spaces and beyond ASCII.
MONO = mx.tone_file(1, 0.3, 22050)
STEREO = mx.tone_file(2, 0.3, 37800)
EIGHT = mx.tone_file(8, 0.1, 18900)
PARTIAL = MONO[:-7]  # the last block cut short
BAD_START = MONO[:24] + bytes([0x5C]) + MONO[25:]
BAD_MIDDLE = MONO[:24 + 15 * 3] + bytes([0x9C]) + MONO[24 + 15 * 3 + 1:]
NO_CHANNELS = MONO[:10] + b"\x00\x00" + MONO[12:]
SHORT = MONO[:20]
# Filter 1 at shift 0 with codes of 7: the samples climb past 32767 at once.
LOUD = mx.file_header(1, 22050) + bytes([0x10]) + bytes([0x77]) * 14

def wav_file(channels, rate, frames, fmt_tag=1, bits=16, chunks=b"", data_size=None):
    """A WAV file of a two-tone chord: 16-bit PCM, or 32-bit float (fmt_tag 3), or only a
    header claiming another format tag; `chunks` go before the data chunk."""
    import math
    import struct
    samples = []
    for i in range(frames):
        for c in range(channels):
            v = 0.4 * math.sin(2 * math.pi * (220 + 110 * c) * i / rate) + \
                0.2 * math.sin(2 * math.pi * 1250 * i / rate)
            samples.append(v)
    if fmt_tag == 3:
        data = struct.pack("<%df" % len(samples), *[round(v * 32767) / 32768 for v in samples])
        bits = 32
    else:
        data = struct.pack("<%dh" % len(samples), *[round(v * 32767) for v in samples])
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + chunks + b"data" + \
        struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


TONE_WAV = wav_file(2, 22050, 5000)
FLOAT_WAV = wav_file(1, 44100, 3001, fmt_tag=3, chunks=b"LIST\x03\x00\x00\x00abc\x00")

TREE = {
    "music/mono.xa": MONO,
    "music/stereo.XA": STEREO,
    "music/sub/eight.xa": EIGHT,
    "music/sub/partial.xa": PARTIAL,
    "music/sub/with space ünï.xa": STEREO,
    "music/notes.txt": b"not audio",
    "broken/bad-start.xa": BAD_START,
    "broken/bad-middle.xa": BAD_MIDDLE,
    "broken/no-channels.xa": NO_CHANNELS,
    "broken/short.xa": SHORT,
    "loud/one.xa": LOUD,
    "loud/two.xa": LOUD,
    "wav/tone.wav": TONE_WAV,
    "wav/sub/float.WAV": FLOAT_WAV,
    "wav/notes.txt": b"not audio",
    "wavbroken/adpcm.wav": wav_file(1, 22050, 0, fmt_tag=2, bits=4),
    "wavbroken/rf64.wav": b"RF64" + TONE_WAV[4:],
    "wavbroken/cut.wav": TONE_WAV[:30],
    "wavodd/claims-more.wav": wav_file(2, 22050, 100, data_size=1_000_000),
    "wavodd/last-frame-cut.wav": wav_file(2, 22050, 100, data_size=399)[:-1],
}


def reference_wav(xa):
    """What a conversion of `xa` must write, from the independent decoder."""
    record, samples = mx.decode(xa)
    return mx.wav_bytes(record, samples)


def partial_wav(xa):
    """The audio before the first invalid block header, with a header that declares it."""
    stream = xa[24:]
    channels = xa[10]
    for group in range(0, len(stream) // channels):
        if group % 15 == 0:
            if any(stream[group * channels + c] >> 4 > 4 for c in range(channels)):
                good = xa[:24] + stream[:group * channels]
                return reference_wav(good)
    return reference_wav(xa)


def asks_quiet(args):
    """Whether `args` ask for quiet as the program reads them: --quiet, or q among
    bundled short options (-rq), but not in an option's value (-d q, -dq)."""
    value_next = False
    for arg in args:
        if value_next:
            value_next = False
        elif arg == "--":
            return False
        elif arg.startswith("--"):
            if arg == "--quiet":
                return True
            value_next = arg in ("--output-dir", "--jobs")
        elif arg.startswith("-"):
            for at, letter in enumerate(arg[1:], 1):
                if letter == "q":
                    return True
                if letter in "dj":
                    value_next = at == len(arg) - 1
                    break
    return False


@dataclasses.dataclass
class Scenario:
    name: str
    args: list                      # {w} is the work folder's path where absolute paths matter
    status: int
    stderr: list = dataclasses.field(default_factory=list)  # regexes, each must match a line
    stdout: str = None              # exact, if given
    outputs: dict = dataclasses.field(default_factory=dict)  # path -> bytes, or None: absent
    setup: object = None            # a function of the work folder, run first
    platforms: tuple = ("posix", "windows")
    stdout_bytes: bytes = None      # standard output, exact, where it is not text
    closed: tuple = ()              # standard streams (0, 1) closed when the program starts
    check: object = None            # a function of the test case, the work folder and the result


OK_TREE = {
    "out/mono.wav": reference_wav(MONO),
    "out/stereo.wav": reference_wav(STEREO),
    "out/sub/eight.wav": reference_wav(EIGHT),
    "out/sub/partial.wav": reference_wav(PARTIAL),
    "out/sub/with space ünï.wav": reference_wav(STEREO),
}


def make_link(work, link, target, content):
    """A symbolic link to a file of `content` in a folder of its own, readable by its group."""
    full = os.path.join(work, target)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(content)
    os.chmod(full, 0o640)
    os.symlink(os.path.relpath(full, work), os.path.join(work, link))


def existing(path, content):
    def setup(work):
        full = os.path.join(work, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
    return setup


SCENARIOS = [
    Scenario("one file, as today", ["music/mono.xa", "one.wav"], 0, [],
             stdout="", outputs={"one.wav": reference_wav(MONO)}),
    Scenario("one file replaces its output", ["music/mono.xa", "one.wav"], 0,
             outputs={"one.wav": reference_wav(MONO)}, setup=existing("one.wav", b"old")),
    Scenario("one operand converts beside itself", ["music/stereo.XA"], 0,
             [r"^korvane-convert: 1 converted, 0 failed, 0 skipped in [0-9.]+ s$"],
             outputs={"music/stereo.wav": reference_wav(STEREO)}),
    Scenario("a folder tree into -d, mirrored", ["-r", "-d", "out", "music"], 0,
             [r"^korvane-convert: 5 converted, 0 failed, 0 skipped in [0-9.]+ s$"],
             stdout="", outputs=dict(OK_TREE, **{"out/notes.wav": None})),
    Scenario("one job at a time gives the same bytes", ["-r", "-j", "1", "-d", "out", "music"], 0,
             outputs=OK_TREE),
    Scenario("four jobs give the same bytes", ["-r", "--jobs=4", "-d", "out", "music"], 0,
             outputs=OK_TREE),
    Scenario("quiet prints nothing on success", ["-rq", "-d", "out", "music"], 0, [],
             outputs=OK_TREE),
    Scenario("a folder without -r names the option", ["music", "-d", "out"], 1,
             [r"^korvane-convert: music: is a folder \(use -r to convert the \.xa files in it\)$"]),
    Scenario("files beside themselves",
             ["music/mono.xa", "music/sub/eight.xa", "music/sub/with space ünï.xa"], 0,
             outputs={"music/mono.wav": reference_wav(MONO),
                      "music/sub/eight.wav": reference_wav(EIGHT),
                      "music/sub/with space ünï.wav": reference_wav(STEREO)}),
    Scenario("invalid files say why and leave nothing", ["-r", "-d", "out", "broken"], 1,
             [r"^korvane-convert: broken/bad-middle\.xa: invalid block header 0x9C at byte 69 \(channel 0\)$",
              r"^korvane-convert: broken/bad-start\.xa: invalid block header 0x5C at byte 24 \(channel 0\)$",
              r"^korvane-convert: broken/no-channels\.xa: the header names no channels, yet \d+ bytes of data follow it$",
              r"^korvane-convert: broken/short\.xa: too short for an XA file \(20 bytes; its header alone takes 24\)$",
              r"^korvane-convert: 0 converted, 4 failed, 0 skipped in [0-9.]+ s$"],
             outputs={"out/bad-start.wav": None, "out/bad-middle.wav": None,
                      "out/no-channels.wav": None, "out/short.wav": None}),
    Scenario("--keep-partial in a batch keeps the audio apart from the output's name",
             ["--keep-partial", "broken/bad-middle.xa", "-d", "out"], 1,
             [r"invalid block header 0x9C at byte 69",
              r"^korvane-convert: broken/bad-middle\.xa: kept the 168 bytes of audio decoded "
              r"before it in out/bad-middle\.partial\.wav$"],
             outputs={"out/bad-middle.wav": None,
                      "out/bad-middle.partial.wav": partial_wav(BAD_MIDDLE)}),
    Scenario("a batch run again converts again what failed before",
             ["--keep-partial", "broken/bad-middle.xa", "-d", "out"], 1,
             [r"invalid block header 0x9C", r"^korvane-convert: 0 converted, 1 failed, 0 skipped"],
             outputs={"out/bad-middle.wav": None,
                      "out/bad-middle.partial.wav": partial_wav(BAD_MIDDLE)},
             setup=existing("out/bad-middle.partial.wav", b"older")),
    Scenario("--keep-partial keeps nothing where there is no audio, and says so",
             ["--keep-partial", "broken/bad-start.xa", "broken/no-channels.xa", "-d", "out"], 1,
             [r"^korvane-convert: broken/bad-start\.xa: no audio before it, so nothing was kept$",
              r"^korvane-convert: broken/no-channels\.xa: no audio before it, so nothing was kept$"],
             outputs={"out/bad-start.wav": None, "out/bad-start.partial.wav": None,
                      "out/no-channels.wav": None, "out/no-channels.partial.wav": None}),
    Scenario("--keep-partial with two operands keeps the name given",
             ["--keep-partial", "broken/bad-middle.xa", "kept.wav"], 1,
             [r"kept the 168 bytes of audio decoded before it in kept\.wav$"],
             outputs={"kept.wav": partial_wav(BAD_MIDDLE)}),
    Scenario("a pipe gets nothing from a stream that stops early", ["broken/bad-middle.xa", "-"], 1,
             [r"^korvane-convert: broken/bad-middle\.xa: invalid block header 0x9C at byte 69"],
             stdout_bytes=b"", platforms=("posix",)),
    Scenario("a pipe gets exactly the audio kept, with a header that says so",
             ["--keep-partial", "broken/bad-middle.xa", "-"], 1,
             [r"kept the 168 bytes of audio decoded before it in standard output$"],
             stdout_bytes=partial_wav(BAD_MIDDLE), platforms=("posix",)),
    Scenario("a closed standard output is named, and nothing lands on the input",
             ["music/mono.xa", "-"], 1, [r"^korvane-convert: standard output is closed$"],
             outputs={"music/mono.xa": MONO}, closed=(1,), platforms=("posix",)),
    Scenario("a closed standard input is named", ["-", "one.wav"], 1,
             [r"^korvane-convert: standard input is closed$"], outputs={"one.wav": None},
             closed=(0,), platforms=("posix",)),
    Scenario("an output through a symbolic link replaces the target, keeping its mode",
             ["music/mono.xa", "link.wav"], 0, outputs={"real/target.wav": reference_wav(MONO)},
             setup=lambda work: make_link(work, "link.wav", "real/target.wav", b"old"),
             check=lambda test, work, result: test.assertLinkKept(work, "link.wav", 0o640),
             platforms=("posix",)),
    Scenario("a dangling symbolic link is not written through", ["music/mono.xa", "dangle.wav"], 1,
             [r"^korvane-convert: music/mono\.xa: cannot create dangle\.wav: it is a symbolic link "
              r"to nowhere/x\.wav, which does not exist \(not writing through it\)$"],
             outputs={"nowhere/x.wav": None},
             setup=lambda work: os.symlink("nowhere/x.wav", os.path.join(work, "dangle.wav")),
             platforms=("posix",)),
    Scenario("a name too long for the file system is refused before converting",
             ["music/mono.xa", "n" * 252 + ".wav"], 1,
             [r"^korvane-convert: music/mono\.xa: cannot create n+\.wav: File name too long$"],
             platforms=("posix",)),
    Scenario("one file beyond 16 bits: the note says what --clamp would do", ["loud/one.xa", "l.wav"],
             0, [r"^korvane-convert: loud/one\.xa: \d+ samples left the 16-bit range \(their low 16 "
                 r"bits were kept\); --clamp saturates them instead$"]),
    Scenario("a batch beyond 16 bits says once what --clamp would do", ["loud", "-r", "-d", "out"], 0,
             [r"^korvane-convert: loud/one\.xa: \d+ samples left the 16-bit range \(their low 16 "
              r"bits were kept\)$",
              r"^korvane-convert: 2 converted, .*; \d+ samples in 2 files left the 16-bit range "
              r"\(their low 16 bits were kept\); --clamp saturates them instead$"],
             check=lambda test, work, result: test.assertEqual(
                 result.stderr.decode().count("--clamp saturates"), 1)),
    Scenario("a WAV file without -e is named as one, not decoded as noise",
             ["wav/tone.wav", "noise.wav"], 1,
             [r"^korvane-convert: wav/tone\.wav: is a WAV file; to encode it into XA, use -e$"],
             outputs={"noise.wav": None}),
    Scenario("-e refuses a .wav output", ["-e", "wav/tone.wav", "wav/other.wav"], 64,
             [r"the output wav/other\.wav has the \.wav extension of an input; refusing"]),
    Scenario("--best goes with -e", ["--best", "music/mono.xa", "x.wav"], 64,
             [r"^korvane-convert: --best goes with -e$"]),
    Scenario("WAV files that cannot be encoded say why and leave nothing",
             ["-e", "-r", "wavbroken", "-d", "out"], 1,
             [r"^korvane-convert: wavbroken/adpcm\.wav: format 0x0002 \(MS ADPCM\) is not PCM: "
              r"decode it to PCM first$",
              r"^korvane-convert: wavbroken/rf64\.wav: RF64 files are not supported$",
              r"^korvane-convert: wavbroken/cut\.wav: the header is cut short$",
              r"^korvane-convert: 0 converted, 3 failed, 0 skipped"],
             outputs={"out/adpcm.xa": None, "out/rf64.xa": None, "out/cut.xa": None}),
    Scenario("WAV files shorter than they claim are encoded as far as they go, with a warning",
             ["-e", "-r", "wavodd", "-d", "out"], 0,
             [r"^korvane-convert: warning: wavodd/claims-more\.wav: the data chunk claims more "
              r"than the file holds; encoded what is there$",
              r"^korvane-convert: warning: wavodd/last-frame-cut\.wav: the last frame is cut short "
              r"\(3 bytes\); left out$",
              r"^korvane-convert: 2 converted, 0 failed"]),
    Scenario("--like refuses a WAV of another rate, with the command that fixes it",
             ["-e", "--like", "music/mono.xa", "wav/tone.wav", "new.xa"], 1,
             [r"^korvane-convert: wav/tone\.wav: 22050 Hz, stereo, but music/mono\.xa is 22050 Hz, "
              r"mono; to match it: sox wav/tone\.wav -r 22050 -c 1 -b 16 matched\.wav$"],
             outputs={"new.xa": None}),
    Scenario("--info --json gives a folder its record too", ["--info", "--json", "music"], 1,
             stdout='{"file":"music","error":"music: is a folder (use -r to convert the .xa '
                    'files in it)"}\n'),
    Scenario("a failed single conversion keeps the old output",
             ["broken/bad-start.xa", "keep.wav"], 1, [r"invalid block header 0x5C"],
             outputs={"keep.wav": b"precious"}, setup=existing("keep.wav", b"precious")),
    Scenario("an existing output is skipped", ["music/mono.xa", "-d", "out"], 0,
             [r"^korvane-convert: out/mono\.wav: exists; skipped \(-f replaces it\)$",
              r"^korvane-convert: 0 converted, 0 failed, 1 skipped"],
             outputs={"out/mono.wav": b"mine"}, setup=existing("out/mono.wav", b"mine")),
    Scenario("-f replaces an existing output", ["-f", "music/mono.xa", "-d", "out"], 0,
             outputs={"out/mono.wav": reference_wav(MONO)}, setup=existing("out/mono.wav", b"mine")),
    Scenario("a dry run converts nothing", ["-n", "-r", "music", "-d", "out"], 0,
             stdout=None, outputs={"out/mono.wav": None}),
    Scenario("an .xa output is refused", ["music/mono.xa", "music/stereo.XA"], 64,
             [r"has the \.xa extension of an input; refusing to write over it \(to convert several files, give a folder with -d\)"],
             outputs={"music/stereo.XA": STEREO}),
    Scenario("an unknown option names itself", ["--frobnicate", "music/mono.xa"], 64,
             [r"^korvane-convert: unknown option --frobnicate$",
              r"^korvane-convert: try 'korvane-convert --help' for more information$"]),
    Scenario("a bad job count", ["-j", "0", "music/mono.xa"], 64, [r"--jobs needs a number"]),
    Scenario("no input", [], 64, [r"^korvane-convert: no input given$"]),
    Scenario("--json needs --info", ["--json", "music/mono.xa"], 64, [r"--json goes with --info"]),
    Scenario("version", ["--version"], 0, [], stdout="korvane-convert %s\n" % VERSION),
    Scenario("the input as its own output is refused untouched", ["music.bin", "./music.bin"], 1,
             [r"^korvane-convert: \./music\.bin: is the input file; converting onto it would destroy it$"],
             outputs={"music.bin": MONO}, setup=existing("music.bin", MONO)),
    Scenario("a missing input", ["absent.xa", "-d", "out"], 1,
             [r"^korvane-convert: cannot open absent\.xa: (No such file or directory|File not found"
              r"|The system cannot find the file specified)$"]),
]


class Cli(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-cli-")
        for path, content in TREE.items():
            full = os.path.join(self.work, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)

    def tearDown(self):
        for folder, dirs, _ in os.walk(self.work):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        shutil.rmtree(self.work, ignore_errors=True)

    def command(self, args):
        return ([RUNNER] if RUNNER else []) + [CONVERT] + list(args)

    def run_convert(self, args, **kwargs):
        kwargs.setdefault("capture_output", True)
        return subprocess.run(self.command(args), cwd=self.work, timeout=300, **kwargs)

    def read(self, path):
        with open(os.path.join(self.work, path), "rb") as f:
            return f.read()

    def leftovers(self):
        """Temporary files anywhere in the work folder."""
        return [os.path.join(folder, name) for folder, _, names in os.walk(self.work)
                for name in names if name.startswith(".")]

    def play(self, scenario):
        if scenario.setup:
            scenario.setup(self.work)
        closed = scenario.closed
        result = self.run_convert(
            scenario.args,
            preexec_fn=(lambda: [os.close(fd) for fd in closed]) if closed else None)
        stderr = result.stderr.decode("utf-8", "replace")
        if WINDOWS:
            # Paths the program makes itself use the system's separator.
            stderr = stderr.replace("\\", "/")
        self.assertEqual(result.returncode, scenario.status, stderr)
        lines = stderr.splitlines()
        for pattern in scenario.stderr:
            self.assertTrue(any(re.search(pattern, line) for line in lines),
                            f"no line matches {pattern!r} in:\n{stderr}")
        if not scenario.stderr and scenario.status == 0 and asks_quiet(scenario.args):
            self.assertEqual(stderr, "")
        if scenario.stdout is not None:
            self.assertEqual(result.stdout.decode("utf-8"), scenario.stdout)
        if scenario.stdout_bytes is not None:
            self.assertEqual(result.stdout, scenario.stdout_bytes)
        if scenario.check:
            scenario.check(self, self.work, result)
        for path, expected in scenario.outputs.items():
            full = os.path.join(self.work, path)
            if expected is None:
                self.assertFalse(os.path.exists(full), f"{path} should not exist")
            else:
                self.assertTrue(os.path.exists(full), f"{path} is missing")
                self.assertEqual(self.read(path), expected, f"{path} differs")
        self.assertEqual(self.leftovers(), [])
        return result

    def assertLinkKept(self, work, link, mode):
        full = os.path.join(work, link)
        self.assertTrue(os.path.islink(full), f"{link} is no longer a link")
        self.assertEqual(os.stat(full).st_mode & 0o777, mode)

    def test_scenarios(self):
        platform = "windows" if WINDOWS else "posix"
        for scenario in SCENARIOS:
            if platform not in scenario.platforms:
                continue
            with self.subTest(scenario.name):
                self.tearDown()
                self.setUp()
                self.play(scenario)

    def test_batch_outputs_equal_the_single_file_conversion(self):
        self.assertEqual(self.run_convert(["-rq", "-d", "out", "music"]).returncode, 0)
        for xa, wav in (("music/mono.xa", "out/mono.wav"),
                        ("music/sub/with space ünï.xa", "out/sub/with space ünï.wav"),
                        ("music/sub/partial.xa", "out/sub/partial.wav")):
            with self.subTest(xa):
                self.assertEqual(self.run_convert([xa, "single.wav"]).returncode, 0)
                self.assertEqual(self.read("single.wav"), self.read(wav))

    def test_info_says_what_each_input_holds(self):
        result = self.run_convert(["--info", "--json", "music/stereo.XA", "broken/bad-middle.xa",
                                   "broken/short.xa"])
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 3)
        stereo, bad, short = (json.loads(line) for line in lines)
        frames = (len(STEREO) - 24) // 2 // 15 * 14 * 2
        self.assertEqual((stereo["channels"], stereo["channel_field"], stereo["sample_rate"]),
                         (2, 2, 37800))
        self.assertEqual(stereo["wav_data_bytes"], frames * 4)
        self.assertAlmostEqual(stereo["duration_seconds"], frames / 37800, places=5)
        self.assertIsNone(stereo["invalid_header"])
        self.assertEqual(bad["invalid_header"], {"offset": 69, "channel": 0, "value": 0x9C})
        self.assertIn("too short", short["error"])
        text = self.run_convert(["--info", "music/sub/partial.xa"])
        self.assertEqual(text.returncode, 0)
        self.assertIn("partial block", text.stdout.decode("utf-8"))

    def test_encoding_gives_xa_files_that_decode_near_their_input(self):
        import struct
        result = self.run_convert(["-e", "-r", "--json", "-d", "xa", "wav"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr.decode(),
                         r"2 converted, 0 failed, 0 skipped in [0-9.]+ s; mean SNR [0-9.]+ dB")
        records = {r["file"].replace("\\", "/"): r
                   for r in map(json.loads, result.stdout.decode().splitlines())}
        self.assertEqual(set(records), {"wav/tone.wav", "wav/sub/float.WAV"})
        for wav, xa, channels, rate, frames in (("wav/tone.wav", "xa/tone.xa", 2, 22050, 5000),
                                                ("wav/sub/float.WAV", "xa/sub/float.xa", 1, 44100,
                                                 3001)):
            with self.subTest(wav):
                data = self.read(xa)
                record, samples = mx.decode(data)
                padded = -(-frames // 28) * 28
                self.assertEqual(data[:4], b"XAI\x00")
                self.assertEqual(struct.unpack("<I", data[4:8])[0], padded * channels * 2)
                self.assertEqual(record, struct.pack("<HHIIHH", 1, channels, rate,
                                                     rate * channels * 2, channels * 2, 16))
                self.assertEqual(len(samples), padded * channels)
                self.assertGreater(records[wav]["snr_db"], 30)
                self.assertEqual(records[wav]["frames"], frames)
                # The single-file form gives the same bytes, as does one job at a time.
                self.assertEqual(self.run_convert(["-e", wav, "single.xa"]).returncode, 0)
                self.assertEqual(self.read("single.xa"), data)
        again = self.run_convert(["-e", "-r", "-f", "-j", "1", "-d", "xa", "wav"])
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.read("xa/tone.xa"), self.run_and_read(["-e", "wav/tone.wav"],
                                                                   "wav/tone.xa"))
        # Made to replace a file a program plays: its signature is taken over.
        original = os.path.join(self.work, "original.xa")
        with open(original, "wb") as f:
            f.write(b"ABCD" + mx.file_header(2, 22050)[4:])
        liked = self.run_convert(["-e", "--like", "original.xa", "wav/tone.wav", "liked.xa"])
        self.assertEqual(liked.returncode, 0, liked.stderr)
        self.assertEqual(self.read("liked.xa"), b"ABCD" + self.read("xa/tone.xa")[4:])

    def run_and_read(self, args, path):
        result = self.run_convert(args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.read(path)

    @unittest.skipUnless(POSIX and shutil.which("ffmpeg"), "ffmpeg on a pipe")
    def test_encoding_from_a_streaming_writer_on_a_pipe(self):
        # ffmpeg writing to a pipe cannot fill in the sizes: the data runs to the end.
        ffmpeg = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-i", "wav/tone.wav", "-f",
                                   "wav", "-"], stdout=subprocess.PIPE, cwd=self.work)
        piped = subprocess.run(self.command(["-e", "-", "piped.xa"]), stdin=ffmpeg.stdout,
                               capture_output=True, cwd=self.work, timeout=60)
        ffmpeg.wait()
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(piped.stderr, b"")
        self.assertEqual(self.read("piped.xa"), self.run_and_read(["-e", "wav/tone.wav", "f.xa"],
                                                                  "f.xa"))

    @unittest.skipUnless(WINDOWS, "Windows shells leave wildcards to the program")
    def test_wildcards_are_expanded(self):
        result = self.run_convert(["-q", "music/*.xa", "-d", "out"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("out/mono.wav"), reference_wav(MONO))

    @unittest.skipUnless(POSIX, "pipes and FIFOs")
    def test_standard_streams_and_fifos(self):
        with open(os.path.join(self.work, "music/stereo.XA"), "rb") as source:
            piped = subprocess.run(self.command(["-", "-"]), stdin=source, capture_output=True,
                                   cwd=self.work, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(piped.stdout, reference_wav(STEREO))
        self.assertEqual(piped.stderr, b"")
        # Through a real pipe on both ends.
        cat = subprocess.Popen(["cat", "music/mono.xa"], stdout=subprocess.PIPE, cwd=self.work)
        piped = subprocess.run(self.command(["-", "-"]), stdin=cat.stdout, capture_output=True,
                               cwd=self.work, timeout=60)
        cat.wait()
        self.assertEqual(piped.stdout, reference_wav(MONO))
        # A stream ending inside a block: the header, written first, must
        # already hold the sizes, since a pipe cannot be rewound to fix them.
        cat = subprocess.Popen(["cat", "music/sub/partial.xa"], stdout=subprocess.PIPE,
                               cwd=self.work)
        piped = subprocess.run(self.command(["-", "-"]), stdin=cat.stdout, capture_output=True,
                               cwd=self.work, timeout=60)
        cat.wait()
        self.assertEqual(piped.stdout, reference_wav(PARTIAL))
        # A FIFO as the input is refused at once, with no writer at its other end.
        fifo = os.path.join(self.work, "pipe.xa")
        os.mkfifo(fifo)
        started = time.monotonic()
        result = self.run_convert(["pipe.xa", "-d", "out"])
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"pipe.xa: not a regular file", result.stderr)

    @unittest.skipUnless(POSIX, "/dev/full")
    def test_full_disk(self):
        result = self.run_convert(["music/mono.xa", "/dev/full"])
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr.decode(), r"Disk full while accessing /dev/full")
        self.assertEqual(self.run_convert(["--info", "music/mono.xa"],
                                          stdout=open("/dev/full", "wb"),
                                          stderr=subprocess.PIPE, capture_output=False).returncode, 2)
        # A small file system filled up halfway through a batch, where one can be mounted.
        small = os.path.join(self.work, "small")
        os.mkdir(small)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        try:
            result = self.run_convert(["-r", "music", "-d", "small"])
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertRegex(result.stderr.decode(), r"Disk full while accessing small/")
            # Whatever is there is whole; nothing temporary is left.
            for folder, _, names in os.walk(small):
                for name in names:
                    self.assertFalse(name.startswith("."), name)
                    relative = os.path.relpath(os.path.join(folder, name), small)
                    self.assertEqual(self.read(os.path.join("small", relative)),
                                     OK_TREE[os.path.join("out", relative)])
        finally:
            subprocess.run(["umount", small])

    @unittest.skipUnless(POSIX, "users and permissions")
    def test_unwritable_output_folder(self):
        locked = os.path.join(self.work, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        args = ["music/mono.xa", "-d", "locked"]
        if os.geteuid() == 0:
            # Root writes anywhere: run as an unprivileged user instead.
            os.chmod(self.work, 0o755)
            for folder, dirs, files in os.walk(self.work):
                for name in files:
                    os.chmod(os.path.join(folder, name), 0o644)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + self.command(args)
            result = subprocess.run(command, cwd=self.work, capture_output=True, timeout=60)
        else:
            result = self.run_convert(args)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr.decode(),
                         r"music/mono\.xa: cannot create locked/mono\.wav: Permission denied")

    @unittest.skipUnless(POSIX, "signals")
    def test_interrupt_leaves_no_temporary_or_partial_file(self):
        # Enough work that the interrupt lands mid-batch even on a fast machine:
        # one input linked under many names costs no more disk than one file.
        count = 96
        big = mx.tone_file(2, 20, 37800)  # a few MB of WAV each
        os.makedirs(os.path.join(self.work, "many"))
        first = os.path.join(self.work, "many/f00.xa")
        with open(first, "wb") as f:
            f.write(big)
        for i in range(1, count):
            os.link(first, os.path.join(self.work, f"many/f{i:02}.xa"))
        process = subprocess.Popen(self.command(["-r", "-j", "2", "many", "-d", "out"]),
                                   cwd=self.work, stderr=subprocess.PIPE)
        out = os.path.join(self.work, "out")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (os.path.isdir(out) and os.listdir(out)):
            time.sleep(0.005)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, stderr)
        self.assertRegex(stderr.decode(), r"; interrupted\n")
        # A file stopped halfway is named, and left no output.
        for name in re.findall(r"many/(f\d\d)\.xa: interrupted; no output was written", stderr.decode()):
            self.assertFalse(os.path.exists(os.path.join(out, name + ".wav")), name)
        expected = reference_wav(big)
        for name in os.listdir(out):
            self.assertFalse(name.startswith("."), name)
            self.assertEqual(self.read(os.path.join("out", name)), expected, name)
        self.assertLess(len(os.listdir(out)), count)

    @unittest.skipUnless(POSIX, "signals")
    def test_interrupt_names_the_file_it_stopped(self):
        # Seconds of work for the deeper search: 30 s of stereo noise.
        import struct
        data = os.urandom(30 * 44100 * 4)
        fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
        with open(os.path.join(self.work, "long.wav"), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                    struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)
        process = subprocess.Popen(self.command(["-e", "--best", "long.wav", "long.xa"]),
                                   cwd=self.work, stderr=subprocess.PIPE)
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, stderr)
        self.assertEqual(stderr.decode().splitlines(),
                         ["korvane-convert: long.wav: interrupted; no output was written",
                          "korvane-convert: interrupted"])
        self.assertFalse(os.path.exists(os.path.join(self.work, "long.xa")))
        self.assertEqual(self.leftovers(), [])

    @unittest.skipUnless(POSIX, "terminals")
    def test_progress_only_on_a_terminal(self):
        # Long enough on a fast machine for the progress line to be drawn:
        # random codes under valid mono headers.
        stream = bytearray(os.urandom(100_000_005))
        stream[0::15] = bytes(h % 0x50 for h in stream[0::15])
        with open(os.path.join(self.work, "music/big.xa"), "wb") as f:
            f.write(MONO[:24] + stream)
        master, slave = pty.openpty()
        process = subprocess.Popen(self.command(["-r", "-d", "out", "music"]), cwd=self.work,
                                   stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        process.wait(timeout=60)
        os.close(master)
        self.assertEqual(process.returncode, 0)
        text = shown.decode("utf-8", "replace")
        self.assertRegex(text, r"\[\d/6\] [0-9.]+ [kM]B of [0-9.]+ MB")
        self.assertRegex(text, r"6 converted, 0 failed, 0 skipped")
        # Not a terminal: the summary alone.
        plain = self.run_convert(["-f", "-r", "-d", "out", "music"])
        self.assertNotIn(b"[", plain.stderr)


if __name__ == "__main__":
    if not CONVERT:
        sys.exit("KORVANE_CONVERT names no korvane-convert to test")
    unittest.main()
