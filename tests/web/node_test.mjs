// The WebAssembly build under Node (its CommonJS build, which reads real
// files) against the native korvane-convert on the same files: the same
// bytes, the same words for every failure, the same --info.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BUILD, makeBatch, native, nativeWav, randomXa } from './fixtures.mjs';

const require = createRequire(import.meta.url);
const MODULE = path.join(BUILD, 'node/korvane_node.js');

let korvane;
let batch;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-node-'));

before(async () => {
  batch = makeBatch();
  // Streams from the generator the native tests use, of several channel counts.
  for (const channels of [1, 2, 3, 8]) randomXa(path.join(batch, `random-${channels}.xa`), 50_000 + channels, channels, channels);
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

function convert(input, clamp = false) {
  const output = path.join(scratch, 'out.wav');
  fs.rmSync(output, { force: true });
  const result = JSON.parse(korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number'], [input, output, clamp ? 1 : 0]));
  return { result, wav: result.succeeded ? fs.readFileSync(output) : null };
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
        const { result, wav } = convert(input, clamp);
        assert.equal(result.outcome, 'converted', `${input}: ${result.message}`);
        assert.ok(wav.equals(nativeWav(batch, input, clamp).wav), `${input}${clamp ? ' --clamp' : ''}`);
        assert.equal(result.data_bytes, wav.length - 44);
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
