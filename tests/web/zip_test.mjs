// The page's zip writer, read back by other programs: Python's zipfile and
// unzip. Archives of more than 4 GiB are laid out without their data, in a
// sparse file whose holes read as zeros, so that the 64-bit records are
// checked against real sizes and offsets without writing gigabytes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { ROOT } from './fixtures.mjs';

const { makeZip, zipLayout } = await import(path.join(ROOT, 'web/page/zip.js'));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-zip-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

const GiB = 2 ** 30;
const FOUR_GIB = 2 ** 32;

// The CRC of `size` zero bytes, a 64 MiB block at a time.
function zerosCrc(size) {
  const block = Buffer.alloc(64 << 20);
  let crc = 0;
  for (let left = size; left > 0; left -= block.length) crc = zlib.crc32(block.subarray(0, Math.min(left, block.length)), crc);
  return crc;
}

// The archive of entries of zeros, its records written and its data left as holes.
function sparseZip(file, entries) {
  const { locals, offsets, tail, tailOffset } = zipLayout(entries);
  const fd = fs.openSync(file, 'w');
  locals.forEach((local, i) => fs.writeSync(fd, local, 0, local.length, offsets[i]));
  fs.writeSync(fd, tail, 0, tail.length, tailOffset);
  fs.closeSync(fd);
  return { offsets, tailOffset, tail };
}

// What Python's zipfile reads of the archive: [name, size, offset, crc] for
// each entry, after opening each one, which checks its local header too.
function pythonListing(file) {
  const script = `import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
out = []
for i in z.infolist():
    with z.open(i) as f:
        f.read(1)
    out.append([i.filename, i.file_size, i.compress_size, i.header_offset, i.CRC])
print(json.dumps(out))`;
  return JSON.parse(execFileSync('python3', ['-c', script, file], { maxBuffer: 64 << 20 }).toString());
}

const has = (bytes, signature) => Buffer.from(bytes).includes(Buffer.from(new Uint32Array([signature]).buffer));

describe('zip writer', () => {
  test('sizes and offsets past 4 GiB, and the all-ones values themselves, go in 64-bit records', () => {
    const crc = zerosCrc(FOUR_GIB - 1);
    // unzip 6 misreads a non-ASCII name of an entry past 4 GiB in its local
    // header (and warns): those are plain here. Python reads them right.
    const entries = [
      { name: 'a/all-ones ß.wav', size: FOUR_GIB - 1, crc }, // the escape value: 64-bit
      { name: 'b/beyond.wav', size: 3, crc: zlib.crc32(Buffer.alloc(3)) }, // its offset is past 4 GiB
      { name: 'c/empty.wav', size: 0, crc: 0 },
    ];
    const file = path.join(scratch, 'large.zip');
    const { offsets, tailOffset } = sparseZip(file, entries);
    assert.ok(offsets[1] > FOUR_GIB && tailOffset > FOUR_GIB, 'the layout puts the later entries past 4 GiB');
    assert.deepEqual(
      pythonListing(file),
      entries.map((e, i) => [e.name, e.size, e.size, offsets[i], e.crc]),
    );
    // unzip reads every byte and checks every CRC: the holes read as zeros.
    execFileSync('unzip', ['-tq', file]);
  });

  test('a size of 4 GiB less 2 and an archive ending below 4 GiB stay plain', () => {
    const entries = [{ name: 'near.wav', size: FOUR_GIB - 2 - 200, crc: 0 }];
    const { tail } = sparseZip(path.join(scratch, 'near.zip'), entries);
    const { locals } = zipLayout(entries);
    assert.equal(locals[0].length, 30 + 'near.wav'.length, 'no extra field');
    assert.equal(has(tail, 0x06064b50), false, 'no 64-bit end record');
    assert.equal(Buffer.from(locals[0]).readUInt16LE(4), 20, 'version needed 2.0');
  });

  test('the central directory starting at 4 GiB or beyond moves to the 64-bit end record', () => {
    const entries = [0, 1].map((i) => ({ name: `part${i}.wav`, size: 3 * GiB, crc: 0 }));
    const file = path.join(scratch, 'far.zip');
    const { offsets, tail, tailOffset } = sparseZip(file, entries);
    assert.ok(tailOffset > FOUR_GIB && offsets[1] < FOUR_GIB);
    assert.ok(has(tail, 0x06064b50) && has(tail, 0x07064b50), '64-bit end record and its locator');
    const end = Buffer.from(tail.subarray(tail.length - 22));
    assert.equal(end.readUInt32LE(16), 0xffffffff, 'the plain offset is the escape');
    assert.equal(end.readUInt16LE(10), 2, 'a count that fits stays');
    // Each entry opened, but not read to its end: its CRC is left unchecked.
    assert.deepEqual(pythonListing(file), entries.map((e, i) => [e.name, e.size, e.size, offsets[i], 0]));
  });

  test('65535 entries or more are counted in the 64-bit end record', async () => {
    for (const count of [65534, 65535, 70000]) {
      const files = Array.from({ length: count }, (_, i) => {
        const bytes = Buffer.from(`${i}`);
        return { name: `many/${i}.txt`, blob: new Blob([bytes]), crc: zlib.crc32(bytes) };
      });
      const file = path.join(scratch, `many-${count}.zip`);
      fs.writeFileSync(file, Buffer.from(await makeZip(files).arrayBuffer()));
      execFileSync('unzip', ['-tq', file]);
      const listing = pythonListing(file);
      assert.equal(listing.length, count);
      assert.deepEqual(listing[count - 1].slice(0, 2), [`many/${count - 1}.txt`, String(count - 1).length]);
      assert.equal(has(fs.readFileSync(file).subarray(-120), 0x06064b50), count >= 65535, `${count} entries`);
    }
  });

  test('refuses a field that does not fit rather than wrapping it', () => {
    assert.throws(() => zipLayout([{ name: 'x', size: 2 ** 53, crc: 0 }]), RangeError);
    assert.throws(() => zipLayout([{ name: 'x'.repeat(70000), size: 1, crc: 0 }]), RangeError);
  });
});
