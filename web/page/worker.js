// Converts one file at a time, off the page's thread, with the same conversion
// as korvane-convert. The input is the user's File itself, mounted read-only:
// the conversion reads it piece by piece, never whole. The WAV it writes is
// gathered into a Blob as it comes.
'use strict';
importScripts('korvane.js');

const INPUT = '/in';
const OUTPUT = '/out/output.wav';
// The WAV's first write is kept as it is: it holds the header, whose sizes the
// conversion revises at the end. The rest is gathered in one reused staging
// buffer and moved into a Blob each time it fills, which the browser may keep
// out of the worker's memory; 1 MiB arrays of their own would cost an
// allocation and a collection each.
const STAGING_SIZE = 64 << 20;
let staging = null;

let current = null; // the id of the request in hand, for progress messages
const ready = createKorvane({
  onProgress: (done, total) => postMessage({ type: 'progress', id: current, done, total }),
}).then((korvane) => {
  korvane.FS.mkdir(INPUT);
  korvane.FS.mkdir('/out');
  return korvane;
});

// An empty file whose writes end up in a Blob instead of in one growing array:
// a 400 MB WAV would otherwise be copied each time the array grows.
function openSink(FS) {
  FS.writeFile(OUTPUT, new Uint8Array(0));
  const node = FS.lookupPath(OUTPUT).node;
  staging ??= new Uint8Array(STAGING_SIZE);
  let head = null;
  const parts = [];
  let staged = 0;
  const unstage = () => {
    if (staged) parts.push(new Blob([staging.subarray(0, staged)]));
    staged = 0;
  };
  node.stream_ops = Object.assign({}, node.stream_ops, {
    write(stream, buffer, offset, length, position) {
      const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
      if (position === node.usedBytes) {
        if (!head) head = bytes.slice();
        else {
          if (staged + length > STAGING_SIZE) unstage();
          if (length > STAGING_SIZE) parts.push(new Blob([bytes]));
          else {
            staging.set(bytes, staged);
            staged += length;
          }
        }
        node.usedBytes += length;
        return length;
      }
      // A write over what is there already: the header's sizes, revised.
      if (head && position + length <= head.length) {
        head.set(bytes, position);
        return length;
      }
      throw new FS.ErrnoError(29); // EIO: no other write goes back
    },
  });
  return () => {
    unstage();
    return new Blob([head, ...parts], { type: 'audio/wav' });
  };
}

// Each read of the user's file is a round trip to the browser: the conversion
// asks for 512 KiB at a time, and the file is read 32 MiB at a time ahead of
// it, which takes most of a second off a 100 MB file.
const READ_AHEAD = 32 << 20;

function readAhead(FS, node, file) {
  const reader = new FileReaderSync();
  let at = 0;
  let held = new Uint8Array(0);
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      if (position >= file.size) return 0;
      if (position < at || position + length > at + held.length) {
        at = position;
        try {
          held = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + Math.max(length, READ_AHEAD))));
        } catch {
          // The file changed or went away since it was picked: a read error,
          // which the conversion reports as it reports one on a disk.
          held = new Uint8Array(0);
          throw new FS.ErrnoError(29); // EIO
        }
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
  readAhead(FS, FS.lookupPath(`${INPUT}/${path}`).node, file);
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
  const finish = openSink(FS);
  try {
    const result = JSON.parse(
      withInput(korvane, file, path, () =>
        korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number'], [path, OUTPUT, clamp ? 1 : 0]),
      ),
    );
    if (!result.succeeded) return { result };
    return { result, wav: finish() };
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
