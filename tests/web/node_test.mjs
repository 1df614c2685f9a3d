// The WebAssembly build under Node (its CommonJS build, which reads real
// files) against the native korvane-convert on the same files: the same
// bytes both ways, the same words for every failure, the same --info; and
// the digest of each output, against the file it describes.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { BUILD, makeBatch, native, nativeWav, nativeXa, randomXa } from './fixtures.mjs';

const require = createRequire(import.meta.url);
const MODULE = path.join(BUILD, 'node/korvane_node.js');

let korvane;
let batch;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-node-'));

before(async () => {
  batch = makeBatch();
  // Streams from the generator the native tests use, of several channel counts.
  for (const channels of [1, 2, 3, 8]) randomXa(path.join(batch, `random-${channels}.xa`), 50_000 + channels, channels, channels);
  // Streams of whole blocks (15 bytes a channel), whose WAV header stays as first
  // written; three channels make frames of 6 bytes, which the 1 MiB writes cut.
  for (const [channels, blocks] of [[1, 3000], [2, 3000], [3, 7000], [8, 1000]]) {
    randomXa(path.join(batch, `blocks-${channels}.xa`), 24 + 15 * channels * blocks, channels, 20 + channels);
  }
  const tone = fs.readFileSync(path.join(batch, 'tone.xa'));
  const silent = Buffer.from(tone);
  silent[10] = 0;
  fs.writeFileSync(path.join(batch, 'no-channels.xa'), silent);
  fs.writeFileSync(path.join(batch, 'header-only.xa'), tone.subarray(0, 24));
  // Node 20 cannot fetch a file: URL, so the glue gets the module's bytes.
  const create = require(MODULE);
  korvane = await create({ wasmBinary: fs.readFileSync(MODULE.replace(/\.js$/, '.wasm')) });
  // Relative names resolve against the folder, as they do for korvane-convert run there.
  process.chdir(batch);
});

after(() => {
  fs.rmSync(batch, { recursive: true, force: true });
  fs.rmSync(scratch, { recursive: true, force: true });
});

const COLUMNS = 300;

// Converts as the worker does, the digest told every write the file gets.
function convert(input, { clamp = false, best = false } = {}) {
  const output = path.join(scratch, 'out');
  fs.rmSync(output, { force: true });
  korvane._korvane_digest_begin(COLUMNS);
  const { FS } = korvane;
  // NODERAWFS writes through Node's fs: each write is seen on its way.
  const write = FS.write;
  FS.write = (stream, buffer, offset, length, position, canOwn) => {
    const at = position ?? stream.position;
    if (stream.path === output && !korvane._korvane_digest_write(buffer.byteOffset + offset, length, at)) throw new Error(`write at ${at} refused`);
    return write(stream, buffer, offset, length, position, canOwn);
  };
  let result;
  try {
    result = JSON.parse(korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number', 'number'], [input, output, clamp ? 1 : 0, best ? 1 : 0]));
  } finally {
    FS.write = write;
  }
  const digest = JSON.parse(korvane.ccall('korvane_digest_end', 'string', [], []));
  digest.peaks = Array.from(new Int16Array(korvane.HEAP16.buffer, korvane._korvane_digest_peaks(), digest.lanes * digest.columns * 2));
  return { result, wav: result.succeeded ? fs.readFileSync(output) : null, digest };
}

const info = (input, json = false) => korvane.ccall('korvane_info', 'string', ['string', 'number'], [input, json ? 1 : 0]);

const CONVERTED = ['tone.xa', 'Chœur à l’église — 音楽.xa', 'whole.xa', 'cut.xa', 'music/bgm/intro.xa', 'music/LOOP.XA', 'header-only.xa',
  'random-1.xa', 'random-2.xa', 'random-3.xa', 'random-8.xa'];
const FAILED = [
  ['broken.xa', 'invalid-block-header'],
  ['short.xa', 'input-too-short'],
  ['no-channels.xa', 'no-channels'],
  ['music/notes.txt', 'input-too-short'],
  ['missing.xa', 'input-cannot-open'],
  ['music', 'input-not-regular'],
];

describe('conversion', () => {
  test('gives korvane-convert\'s bytes, with and without clamping', () => {
    for (const input of CONVERTED) {
      for (const clamp of [false, true]) {
        const { result, wav } = convert(input, { clamp });
        assert.equal(result.outcome, 'converted', `${input}: ${result.message}`);
        assert.ok(wav.equals(nativeWav(batch, input, clamp).wav), `${input}${clamp ? ' --clamp' : ''}`);
        assert.equal(result.direction, 'decode');
        assert.equal(result.output_bytes, wav.length);
        assert.equal(result.frames, result.channels ? (wav.length - 44) / (2 * result.channels) : 0);
      }
    }
  });

  test('fails with korvane-convert\'s words', () => {
    for (const [input, outcome] of FAILED) {
      const { result } = convert(input);
      assert.equal(result.succeeded, false, input);
      assert.equal(result.outcome, outcome, input);
      assert.equal(result.message, nativeWav(batch, input).message, input);
    }
  });

  test('reports the samples that left the 16-bit range, as the decoder counts them', () => {
    const counts = CONVERTED.map((input) => convert(input).result.samples_out_of_range);
    assert.ok(counts.some((n) => n > 0), 'no stream leaves the range: the check proves nothing');
    for (const [i, input] of CONVERTED.entries()) {
      const expected = JSON.parse(native(['--info', '--json', input], batch).stdout.toString()).samples_out_of_range;
      assert.equal(counts[i], expected, input);
    }
  });
});

describe('encoding', () => {
  // WAV files by their content, whatever their name: one named as an XA file
  // is encoded, and keeps its name with .xa added, as korvane-convert -e names it.
  const ENCODED = [
    ['tone.wav', 'tone.xa'],
    ['voices/act 1/reply.wav', 'voices/act 1/reply.xa'],
    ['named-xa.xa', 'named-xa.xa.xa'],
  ];

  test('gives korvane-convert -e\'s bytes and SNR, with and without --best', () => {
    for (const [input, outputName] of ENCODED) {
      for (const best of [false, true]) {
        const { result, wav: xa } = convert(input, { best });
        const expected = nativeXa(batch, input, best);
        assert.equal(result.outcome, 'converted', `${input}: ${result.message}`);
        assert.equal(result.direction, 'encode');
        assert.equal(result.output_name, outputName);
        assert.ok(xa.equals(expected.xa), `${input}${best ? ' --best' : ''}`);
        assert.equal(result.snr_db, expected.record.snr_db, input);
        assert.equal(result.frames, expected.record.frames, input);
        assert.equal(result.output_bytes, xa.length);
      }
    }
  });

  test('fails with korvane-convert -e\'s words', () => {
    for (const input of ['odd.wav', 'bare.wav']) {
      const { result } = convert(input);
      assert.equal(result.succeeded, false, input);
      assert.equal(result.direction, 'encode', input);
      assert.equal(result.outcome, 'input-not-usable-wav', input);
      assert.equal(result.message, nativeXa(batch, input).message, input);
    }
  });
});

describe('digest', () => {
  // The lowest and highest sample of each column, as a plain reading of the WAV file has them.
  function plainPeaks(wav, columns) {
    const channels = wav.readUInt16LE(22);
    const frames = Math.floor(wav.readUInt32LE(40) / (2 * channels));
    const lanes = channels === 2 ? 2 : 1;
    const peaks = new Array(columns * lanes * 2).fill(0).map((_, i) => (i % 2 ? -1 : 0));
    const seen = new Set();
    for (let frame = 0; frame < (wav.length - 44) / (2 * channels); frame++) {
      const column = Math.min(Math.floor((frame * columns) / frames), columns - 1);
      for (let channel = 0; channel < channels; channel++) {
        const sample = wav.readInt16LE(44 + 2 * (frame * channels + channel));
        const at = (column * lanes + (lanes === 2 ? channel : 0)) * 2;
        if (!seen.has(at)) {
          seen.add(at);
          peaks[at] = peaks[at + 1] = sample;
        }
        peaks[at] = Math.min(peaks[at], sample);
        peaks[at + 1] = Math.max(peaks[at + 1], sample);
      }
    }
    return { lanes, peaks };
  }

  test('has the CRC of the file as written, its header revised at the end too', () => {
    // cut.xa ends inside a block: its WAV header's sizes are written again last.
    for (const input of ['cut.xa', 'whole.xa', 'random-3.xa', 'blocks-3.xa', 'header-only.xa', 'tone.wav', 'named-xa.xa']) {
      const { wav, digest } = convert(input);
      assert.equal(digest.size, wav.length, input);
      assert.equal(digest.crc, zlib.crc32(wav), input);
    }
  });

  test('draws each channel of stereo, one overview of anything else, and every sample once', () => {
    for (const input of ['tone.xa', 'blocks-1.xa', 'blocks-2.xa', 'blocks-3.xa', 'blocks-8.xa']) {
      const { wav, digest } = convert(input);
      const expected = plainPeaks(wav, COLUMNS);
      assert.equal(digest.lanes, expected.lanes, input);
      assert.equal(digest.columns, COLUMNS, input);
      assert.deepEqual(digest.peaks, expected.peaks, input);
    }
  });

  test('draws nothing of an XA file', () => {
    const { digest } = convert('tone.wav');
    assert.equal(digest.lanes, 0);
  });
});

describe('info', () => {
  test('prints what --info and --info --json print', () => {
    // A folder korvane-convert refuses before it looks inside: no page hands one over.
    const files = FAILED.map(([name]) => name).filter((name) => name !== 'music');
    for (const input of [...CONVERTED, ...files]) {
      const text = native(['--info', input], batch);
      const expected = text.stdout.length ? text.stdout.toString() : text.stderr.toString().replace(/^korvane-convert: /, '').trim();
      assert.equal(info(input), expected, input);
      assert.equal(info(input, true), native(['--info', '--json', input], batch).stdout.toString(), `${input} --json`);
    }
  });
});
