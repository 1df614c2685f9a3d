// A zip archive of stored (uncompressed) files: WAV data hardly compresses, and
// storing lets the archive be a Blob of the WAV Blobs themselves, with only the
// headers made here. Names are UTF-8 (general-purpose flag bit 11).

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes, crc = 0) {
  crc = ~crc >>> 0;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return ~crc >>> 0;
}

// Read in slices, yielding between them, so that a file of hundreds of
// megabytes neither fills the memory twice nor freezes the page.
const SLICE = 4 << 20;
async function crcOfBlob(blob, onBytes) {
  let crc = 0;
  for (let at = 0; at < blob.size; at += SLICE) {
    const slice = new Uint8Array(await blob.slice(at, at + SLICE).arrayBuffer());
    crc = crc32(slice, crc);
    onBytes(slice.length);
  }
  return crc;
}

function dosDateTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return [time, day];
}

// The fields every header shares, from "version needed" to the name's length.
function commonFields(view, at, entry) {
  const [time, day] = entry.when;
  view.setUint16(at, 20, true); // version 2.0: folders in names
  view.setUint16(at + 2, 0x0800, true); // names in UTF-8
  view.setUint16(at + 4, 0, true); // stored
  view.setUint16(at + 6, time, true);
  view.setUint16(at + 8, day, true);
  view.setUint32(at + 10, entry.crc, true);
  view.setUint32(at + 14, entry.size, true);
  view.setUint32(at + 18, entry.size, true);
  view.setUint16(at + 22, entry.name.length, true);
}

// files: [{name: "folder/a.wav", blob}]. Resolves to a Blob of the archive;
// onProgress(done, total) follows the bytes read for the checksums.
export async function makeZip(files, onProgress = () => {}) {
  const encoder = new TextEncoder();
  const when = dosDateTime(new Date());
  const total = files.reduce((sum, f) => sum + f.blob.size, 0);
  const names = files.map((f) => encoder.encode(f.name));
  const headerBytes = files.reduce((sum, _, i) => sum + 30 + 46 + 2 * names[i].length, 22);
  // Without the 64-bit extension, offsets and sizes stop at 4 GiB and entries at 65535.
  if (total + headerBytes > 0xffffffff || files.length > 0xffff)
    throw new Error('too large for one zip file (4 GB at most); download the files one by one');
  let done = 0;
  const parts = [];
  const central = [];
  let offset = 0;
  for (let i = 0; i < files.length; i++) {
    const blob = files[i].blob;
    const crc = await crcOfBlob(blob, (n) => onProgress((done += n), total));
    const entry = { name: names[i], size: blob.size, crc, when };
    const local = new DataView(new ArrayBuffer(30 + entry.name.length));
    local.setUint32(0, 0x04034b50, true);
    commonFields(local, 4, entry);
    new Uint8Array(local.buffer, 30).set(entry.name);
    const record = new DataView(new ArrayBuffer(46 + entry.name.length));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, 20, true); // made by: version 2.0, MS-DOS attributes
    commonFields(record, 6, entry);
    record.setUint32(42, offset, true); // extra, comment, disk and attributes stay 0
    new Uint8Array(record.buffer, 46).set(entry.name);
    parts.push(local, blob);
    central.push(record);
    offset += local.byteLength + blob.size;
  }
  const centralSize = central.reduce((sum, r) => sum + r.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], { type: 'application/zip' });
}
