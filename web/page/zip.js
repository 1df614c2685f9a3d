// A zip archive of stored (uncompressed) files: audio hardly compresses, and
// storing lets the archive be a Blob of the files themselves, with only the
// records made here. Names are UTF-8 (general-purpose flag bit 11). Sizes,
// offsets and the entry count that a plain zip cannot hold are written in the
// 64-bit extension's records, with the all-ones value in the plain field;
// an archive that needs none stays a plain zip. The CRCs come with the files,
// counted while they were written.

const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const END = 0x06054b50;
const END64 = 0x06064b50;
const LOCATOR64 = 0x07064b50;
const ZIP64_EXTRA = 0x0001;
const MAX16 = 0xffff;
const MAX32 = 0xffffffff;
const VERSION = 20; // 2.0: folders in names
const VERSION64 = 45; // 4.5: the 64-bit extension

// DataView's 32-bit setters keep the low 32 bits of a larger number without a
// word: every field goes through these, which refuse what does not fit.
function put16(view, at, value) {
  if (!(value >= 0 && value <= MAX16)) throw new RangeError(`${value} does not fit 16 bits`);
  view.setUint16(at, value, true);
}
function put32(view, at, value) {
  if (!(value >= 0 && value <= MAX32)) throw new RangeError(`${value} does not fit 32 bits`);
  view.setUint32(at, value, true);
}
function put64(view, at, value) {
  if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`${value} is no size`);
  view.setBigUint64(at, BigInt(value), true);
}

function dosDateTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return [time, day];
}

// The fields both headers share, from "version needed" to the extra field's length.
function commonFields(view, at, entry, needed, sizeField, extraLength) {
  const [time, day] = entry.when;
  put16(view, at, needed);
  put16(view, at + 2, 0x0800); // names in UTF-8
  put16(view, at + 4, 0); // stored
  put16(view, at + 6, time);
  put16(view, at + 8, day);
  put32(view, at + 10, entry.crc);
  put32(view, at + 14, sizeField);
  put32(view, at + 18, sizeField);
  put16(view, at + 22, entry.name.length);
  put16(view, at + 24, extraLength);
}

// The 64-bit extra field with `values`: those whose plain field is all ones, in order.
function zip64Extra(view, at, values) {
  put16(view, at, ZIP64_EXTRA);
  put16(view, at + 2, 8 * values.length);
  values.forEach((value, i) => put64(view, at + 4 + 8 * i, value));
}

function localHeader(entry) {
  const big = entry.size >= MAX32;
  const extra = big ? 4 + 16 : 0;
  const view = new DataView(new ArrayBuffer(30 + entry.name.length + extra));
  put32(view, 0, LOCAL);
  commonFields(view, 4, entry, big ? VERSION64 : VERSION, big ? MAX32 : entry.size, extra);
  new Uint8Array(view.buffer, 30).set(entry.name);
  if (big) zip64Extra(view, 30 + entry.name.length, [entry.size, entry.size]);
  return new Uint8Array(view.buffer);
}

// An entry whose size or offset needs the extension has all three escaped and
// given in its extra field, as other writers do: unzip 6 reads an entry's
// extra field as the entry before it needed, so fields that come and go
// between entries would be misread.
function centralRecord(entry, offset) {
  const wide = entry.size >= MAX32 || offset >= MAX32;
  const extra = wide ? 4 + 24 : 0;
  const view = new DataView(new ArrayBuffer(46 + entry.name.length + extra));
  const needed = wide ? VERSION64 : VERSION;
  put32(view, 0, CENTRAL);
  // Made by: MS-DOS attributes, version 2.0 whatever the version needed: unzip
  // reads the names of a later version's entries in another character set.
  put16(view, 4, VERSION);
  commonFields(view, 6, entry, needed, wide ? MAX32 : entry.size, extra);
  // comment length, disk, attributes: 0
  put32(view, 42, wide ? MAX32 : offset);
  new Uint8Array(view.buffer, 46).set(entry.name);
  if (wide) zip64Extra(view, 46 + entry.name.length, [entry.size, entry.size, offset]);
  return new Uint8Array(view.buffer);
}

// The end of the archive: the 64-bit end record and its locator where a
// count, size or offset needs them, then the plain end record.
function endRecords(count, centralSize, centralOffset) {
  const needs64 = count >= MAX16 || centralSize >= MAX32 || centralOffset >= MAX32;
  const view = new DataView(new ArrayBuffer((needs64 ? 56 + 20 : 0) + 22));
  let at = 0;
  if (needs64) {
    put32(view, 0, END64);
    put64(view, 4, 56 - 12); // the record's size, less its first 12 bytes
    put16(view, 12, VERSION64);
    put16(view, 14, VERSION64);
    // this disk, the disk the central directory starts on: 0
    put64(view, 24, count);
    put64(view, 32, count);
    put64(view, 40, centralSize);
    put64(view, 48, centralOffset);
    put32(view, 56, LOCATOR64);
    put32(view, 60, 0); // the disk with the 64-bit end record
    put64(view, 64, centralOffset + centralSize); // where that record is
    put32(view, 72, 1); // disks in all
    at = 76;
  }
  put32(view, at, END);
  put16(view, at + 8, Math.min(count, MAX16));
  put16(view, at + 10, Math.min(count, MAX16));
  put32(view, at + 12, Math.min(centralSize, MAX32));
  put32(view, at + 16, Math.min(centralOffset, MAX32));
  return new Uint8Array(view.buffer);
}

// The archive's records for entries [{name, size, crc}], without their data:
// {locals: each entry's local header, offsets: where each header goes, tail:
// the central directory and the end records, at tailOffset}.
export function zipLayout(entries, date = new Date()) {
  const encoder = new TextEncoder();
  const when = dosDateTime(date);
  const locals = [];
  const offsets = [];
  const central = [];
  let offset = 0;
  for (const { name, size, crc } of entries) {
    const entry = { name: encoder.encode(name), size, crc, when };
    const local = localHeader(entry);
    locals.push(local);
    offsets.push(offset);
    central.push(centralRecord(entry, offset));
    offset += local.length + size;
  }
  const centralSize = central.reduce((sum, record) => sum + record.length, 0);
  const end = endRecords(entries.length, centralSize, offset);
  const tail = new Uint8Array(centralSize + end.length);
  let at = 0;
  for (const record of [...central, end]) {
    tail.set(record, at);
    at += record.length;
  }
  return { locals, offsets, tail, tailOffset: offset };
}

// files: [{name: "folder/a.wav", blob, crc}]. A Blob of the archive, which
// refers to the files' Blobs rather than copying them.
export function makeZip(files) {
  const { locals, tail } = zipLayout(files.map((f) => ({ name: f.name, size: f.blob.size, crc: f.crc })));
  return new Blob([...files.flatMap((f, i) => [locals[i], f.blob]), tail], { type: 'application/zip' });
}
