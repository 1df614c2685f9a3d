// Converts one file at a time, off the page's thread, with the same conversion
// as korvane-convert. The input is the user's File itself, mounted read-only:
// the conversion reads it piece by piece, never whole. The WAV comes out as
// the pieces the conversion writes, gathered into a Blob.
'use strict';
importScripts('korvane.js');

const INPUT = '/in';
const OUTPUT = '/out/output.wav';
// Pieces beyond the first are folded into Blobs now and then, which the
// browser may keep out of the worker's memory. The first piece stays an
// array: it holds the WAV header that the conversion revises at the end.
const FOLD_PIECES = 64;

let current = null; // the id of the request in hand, for progress messages
const ready = createKorvane({
  onProgress: (done, total) => postMessage({ type: 'progress', id: current, done, total }),
}).then((korvane) => {
  korvane.FS.mkdir(INPUT);
  korvane.FS.mkdir('/out');
  return korvane;
});

// An empty file whose writes are kept as pieces instead of in one growing
// array: a 400 MB WAV would otherwise be copied each time the array grows.
function openSink(FS) {
  FS.writeFile(OUTPUT, new Uint8Array(0));
  const node = FS.lookupPath(OUTPUT).node;
  const pieces = [];
  node.stream_ops = Object.assign({}, node.stream_ops, {
    write(stream, buffer, offset, length, position) {
      const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
      if (position === node.usedBytes) {
        pieces.push(bytes.slice());
        node.usedBytes += length;
        if (pieces.length > FOLD_PIECES) pieces.splice(1, pieces.length - 1, new Blob(pieces.slice(1)));
        return length;
      }
      // A write over what is there already: the header's sizes, revised.
      let start = 0;
      for (const piece of pieces) {
        const size = piece.size ?? piece.length;
        if (position >= start && position + length <= start + size && !(piece instanceof Blob)) {
          piece.set(bytes, position - start);
          return length;
        }
        start += size;
      }
      throw new FS.ErrnoError(29); // EIO: nothing writes across pieces or past the end
    },
  });
  return pieces;
}

// Each read of the user's file is a round trip to the browser: the conversion
// asks for 512 KiB at a time, and the file is read 32 MiB at a time ahead of
// it, which takes most of a second off a 100 MB file.
const READ_AHEAD = 32 << 20;

function readAhead(node, file) {
  const reader = new FileReaderSync();
  let at = 0;
  let held = new Uint8Array(0);
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      if (position >= file.size) return 0;
      if (position < at || position + length > at + held.length) {
        at = position;
        held = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + Math.max(length, READ_AHEAD))));
      }
      const count = Math.min(length, at + held.length - position);
      buffer.set(held.subarray(position - at, position - at + count), offset);
      return count;
    },
  });
}

// Runs `work` with the file mounted at its relative path below the current
// folder, so that messages name the file as the user knows it.
function withInput(korvane, file, path, work) {
  const { FS } = korvane;
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: path, data: file }] }, INPUT);
  readAhead(FS.lookupPath(`${INPUT}/${path}`).node, file);
  FS.chdir(INPUT);
  try {
    return work();
  } finally {
    FS.chdir('/');
    FS.unmount(INPUT);
  }
}

function convert(korvane, { file, path, clamp }) {
  const { FS } = korvane;
  const pieces = openSink(FS);
  try {
    const result = JSON.parse(
      withInput(korvane, file, path, () =>
        korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number'], [path, OUTPUT, clamp ? 1 : 0]),
      ),
    );
    if (!result.succeeded) return { result };
    const header = new DataView(pieces[0].buffer);
    return { result, sampleRate: header.getUint32(24, true), wav: new Blob(pieces, { type: 'audio/wav' }) };
  } finally {
    FS.unlink(OUTPUT);
  }
}

function info(korvane, { file, path }) {
  return { text: withInput(korvane, file, path, () => korvane.ccall('korvane_info', 'string', ['string', 'number'], [path, 0])) };
}

onmessage = async ({ data }) => {
  let korvane;
  try {
    korvane = await ready;
  } catch (error) {
    postMessage({ type: 'broken', message: String(error.message || error) });
    return;
  }
  current = data.id;
  try {
    const answer = data.type === 'convert' ? convert(korvane, data) : info(korvane, data);
    postMessage({ type: data.type, id: data.id, ...answer });
  } catch (error) {
    postMessage({ type: data.type, id: data.id, error: String(error.message || error) });
  }
};

ready.then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'broken', message: String(error.message || error) }),
);
