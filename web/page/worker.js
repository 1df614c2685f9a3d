// Converts one file at a time, off the page's thread, with the same conversion
// as korvane-convert. The input is the user's File itself, mounted read-only:
// the conversion reads it piece by piece, never whole. The output goes
// straight from WebAssembly's memory into a file of the page's own private
// storage, through a synchronous handle, and reaches the page as a File of it;
// where the browser has no such handle, it is gathered into a Blob as it comes.
// Either way the file's CRC and its picture are taken on the way. Where the
// page has shared memory (served with cross-origin isolation, which its
// service worker adds), two helpers read the input ahead and write the
// output, each in a thread of its own, while this one converts.
'use strict';
importScripts('korvane.js', 'ring.js');

const INPUT = '/in';
const OUTPUT = '/out/output';
// The picture's resolution: a column for each pixel of a wide row on a sharp screen.
const COLUMNS = 2048;
const EIO = 29;
const ENOSPC = 51;

let progressTo = null; // the id of the request whose progress is told, if any
// The conversion tells its progress every MiB it writes: the page is told at
// most twenty times a second, as each message costs it a redraw.
const PROGRESS_EVERY = 50; // ms
let progressTold = 0;
function tellProgress(done, total) {
  const now = performance.now();
  if (progressTo === null || (now - progressTold < PROGRESS_EVERY && done < total)) return;
  progressTold = now;
  postMessage({ type: 'progress', id: progressTo, done, total });
}
const ready = createKorvane({ onProgress: tellProgress }).then((korvane) => {
  korvane.FS.mkdir(INPUT);
  korvane.FS.mkdir('/out');
  return korvane;
});

// The page's folder of this visit in its private storage, or null where the
// browser cannot write there synchronously from a worker.
let folder = null;
let folderName = null;
async function openFolder(name) {
  try {
    if (!self.FileSystemFileHandle?.prototype.createSyncAccessHandle) return null;
    let at = await navigator.storage.getDirectory();
    for (const part of name.split('/')) at = await at.getDirectoryHandle(part, { create: true });
    return at;
  } catch {
    return null; // no private storage here (a file: page, a browser's setting)
  }
}

// Output files that replace the conversion's own writes: `write` takes bytes
// at a position, `finish` gives the whole as a File or Blob, `discard` drops it.
function sinkNode(FS) {
  FS.writeFile(OUTPUT, new Uint8Array(0));
  return FS.lookupPath(OUTPUT).node;
}

function attachSink(korvane, node, sink) {
  const { FS } = korvane;
  node.stream_ops = Object.assign({}, node.stream_ops, {
    write(stream, buffer, offset, length, position) {
      const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
      if (!korvane._korvane_digest_write(bytes.byteOffset, length, position)) throw new FS.ErrnoError(EIO);
      sink.write(bytes, position, FS);
      node.usedBytes = Math.max(node.usedBytes, position + length);
      return length;
    },
  });
}

// A file of the folder, written where the conversion says.
async function storedSink(name) {
  const handle = await folder.getFileHandle(name, { create: true });
  const access = await handle.createSyncAccessHandle();
  access.truncate(0);
  const sink = {
    quotaExceeded: false,
    write(bytes, position, FS) {
      let written;
      try {
        written = access.write(bytes, { at: position });
      } catch (error) {
        sink.quotaExceeded = error.name === 'QuotaExceededError';
        throw new FS.ErrnoError(sink.quotaExceeded ? ENOSPC : EIO);
      }
      if (written !== bytes.length) {
        sink.quotaExceeded = true; // a short write: no more room
        throw new FS.ErrnoError(ENOSPC);
      }
    },
    async finish() {
      // No flush: the page reads the file back through the system's cache, and
      // waiting for the disk would cost a fifth of a second per 400 MB.
      access.close();
      return handle.getFile();
    },
    async discard() {
      try {
        access.close();
      } catch {}
      await folder.removeEntry(name).catch(() => {});
    },
  };
  return sink;
}

// The output kept in the worker's memory, moved into Blobs as it comes, which
// the browser may keep out of the worker's memory. The first write is kept as
// it is: it holds the header, whose sizes the conversion revises at the end.
// The rest is gathered in one reused staging buffer; 1 MiB arrays of their own
// would cost an allocation and a collection each.
const STAGING_SIZE = 64 << 20;
let staging = null;
function memorySink() {
  staging ??= new Uint8Array(STAGING_SIZE);
  let head = null;
  let size = 0;
  let staged = 0;
  const parts = [];
  const unstage = () => {
    if (staged) parts.push(new Blob([staging.subarray(0, staged)]));
    staged = 0;
  };
  return {
    quotaExceeded: false,
    write(bytes, position, FS) {
      if (position === size) {
        if (!head) head = bytes.slice();
        else {
          if (staged + bytes.length > STAGING_SIZE) unstage();
          if (bytes.length > STAGING_SIZE) parts.push(new Blob([bytes]));
          else {
            staging.set(bytes, staged);
            staged += bytes.length;
          }
        }
        size += bytes.length;
      } else if (head && position + bytes.length <= head.length) {
        head.set(bytes, position); // the header's sizes, revised
      } else throw new FS.ErrnoError(EIO);
    },
    async finish() {
      unstage();
      return new Blob([head ?? new Uint8Array(0), ...parts]);
    },
    async discard() {},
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
          throw new FS.ErrnoError(EIO);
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
// `work` may serve the reads otherwise: it is given the file's node.
function withInput(korvane, file, path, work) {
  const { FS } = korvane;
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: path, data: file }] }, INPUT);
  const node = FS.lookupPath(`${INPUT}/${path}`).node;
  readAhead(FS, node, file);
  FS.chdir(INPUT);
  try {
    return work(node);
  } finally {
    FS.chdir('/');
    FS.unmount(INPUT);
  }
}

const answerOf = (helper) => new Promise((resolve) => helper.addEventListener('message', ({ data }) => resolve(data), { once: true }));

let helpers = null;
function startHelpers() {
  const writer = new Worker('helper.js');
  writer.postMessage({ type: 'prepare' }); // its digest's code, loaded before the first file
  return {
    reader: new Worker('helper.js'),
    writer,
    // 32 MiB read ahead, 16 MiB of output on its way to the file.
    input: Ring.create(4, 8 << 20),
    output: Ring.create(16, 1 << 20),
  };
}

// The input's reads served from the reader's ring, in order; a read behind
// it (none, from a conversion) goes to the file itself.
function readFromRing(FS, node, file, ring) {
  let slot = null;
  let direct = null;
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      if (position >= file.size) return 0;
      while (slot !== false && (!slot || position >= slot.position + slot.length)) {
        if (slot) ring.release();
        slot = ring.take();
        if (!slot || slot.kind === SLOT_END) slot = false;
        else if (slot.kind === SLOT_FAILED) {
          slot = false;
          throw new FS.ErrnoError(EIO);
        }
      }
      if (!slot || position < slot.position) {
        direct ??= new FileReaderSync();
        const bytes = new Uint8Array(direct.readAsArrayBuffer(file.slice(position, position + length)));
        buffer.set(bytes, offset);
        return bytes.length;
      }
      const count = Math.min(length, slot.position + slot.length - position);
      const from = position - slot.position;
      buffer.set(slot.bytes.subarray(from, from + count), offset);
      return count;
    },
  });
}

// The same conversion, with the helpers reading and writing.
async function convertPiped(korvane, { file, path, clamp, best }, name) {
  const { FS } = korvane;
  const { reader, writer, input, output } = helpers;
  input.reset();
  output.reset();
  const opened = answerOf(writer);
  writer.postMessage({ type: 'write', ring: output.shared, folder: folderName, name });
  const answer = await opened;
  if (answer.type !== 'opened') throw new Error(answer.message);
  const written = answerOf(writer);
  const readerStopped = answerOf(reader);
  reader.postMessage({ type: 'read', ring: input.shared, file });

  const node = sinkNode(FS);
  node.stream_ops = Object.assign({}, node.stream_ops, {
    write(stream, buffer, offset, length, position) {
      for (let done = 0; done < length; ) {
        const count = Math.min(length - done, output.slotSize);
        const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset + done, count);
        if (!output.put(SLOT_BYTES, position + done, (slot) => (slot.set(bytes), count))) throw new FS.ErrnoError(output.error() || EIO);
        done += count;
      }
      node.usedBytes = Math.max(node.usedBytes, position + length);
      return length;
    },
  });
  let result;
  try {
    result = JSON.parse(
      withInput(korvane, file, path, (inputNode) => {
        readFromRing(FS, inputNode, file, input);
        return korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number', 'number'], [path, OUTPUT, clamp ? 1 : 0, best ? 1 : 0]);
      }),
    );
  } finally {
    FS.unlink(OUTPUT);
    input.stop();
    if (result?.succeeded) output.put(SLOT_END, 0);
    else output.stop();
  }
  const [end] = await Promise.all([written, readerStopped]);
  if (!result.succeeded) {
    if (end.quotaExceeded) result.message = await quotaMessage();
    return { result };
  }
  if (end.type !== 'written') throw new Error(end.message || 'the output could not be written');
  const { digest, peaks } = end;
  return { result, output: { file: end.file, crc: digest.crc }, picture: digest.lanes ? { lanes: digest.lanes, columns: digest.columns, peaks } : null };
}

// One conversion into a fresh file named `name`: {result, output: {file, crc},
// picture} where it succeeded, {result} where it did not, leaving nothing.
async function convertInto(korvane, request, name) {
  return helpers ? convertPiped(korvane, request, name) : convertAlone(korvane, request, name);
}

async function convertAlone(korvane, { file, path, clamp, best }, name) {
  const { FS } = korvane;
  const node = sinkNode(FS);
  const sink = folder ? await storedSink(name) : memorySink();
  attachSink(korvane, node, sink);
  korvane._korvane_digest_begin(COLUMNS);
  let result;
  try {
    result = JSON.parse(
      withInput(korvane, file, path, () =>
        korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number', 'number'], [path, OUTPUT, clamp ? 1 : 0, best ? 1 : 0]),
      ),
    );
  } catch (error) {
    await sink.discard();
    throw error;
  } finally {
    FS.unlink(OUTPUT);
  }
  if (!result.succeeded) {
    await sink.discard();
    if (sink.quotaExceeded) result.message = await quotaMessage(result);
    return { result };
  }
  const digest = JSON.parse(korvane.ccall('korvane_digest_end', 'string', [], []));
  const peaks = new Int16Array(korvane.HEAP16.buffer, korvane._korvane_digest_peaks(), digest.lanes * digest.columns * 2).slice();
  const output = { file: await sink.finish(), crc: digest.crc };
  return { result, output, picture: digest.lanes ? { lanes: digest.lanes, columns: digest.columns, peaks } : null };
}

async function quotaMessage() {
  const { quota } = await navigator.storage.estimate().catch(() => ({}));
  const room = quota ? ` (${Math.round(quota / 1e6)} MB for this page)` : '';
  return `the browser's storage for this page is full${room}; a private window allows less. Download what is converted, clear the list and try again.`;
}

async function convert(korvane, request) {
  progressTo = request.id;
  const made = await convertInto(korvane, request, `${request.name}.out`);
  progressTo = null;
  if (!made.result.succeeded || made.result.direction === 'decode') return { ...made, player: made.output?.file };
  // The player plays what the game will play: the XA file just made, decoded.
  const heard = await convertInto(korvane, { file: made.output.file, path: made.result.output_name, clamp: false, best: false }, `${request.name}.heard.wav`);
  return { ...made, picture: heard.picture, player: heard.output?.file, playerError: heard.result.succeeded ? undefined : heard.result.message };
}

function info(korvane, { file, path }) {
  return { text: withInput(korvane, file, path, () => korvane.ccall('korvane_info', 'string', ['string', 'number'], [path, 0])) };
}

let queue = Promise.resolve();
onmessage = ({ data }) => {
  // One request at a time, in order: each waits for the one before to end.
  queue = queue.then(() => handle(data));
};

async function handle(data) {
  let korvane;
  try {
    korvane = await ready;
  } catch (error) {
    postMessage({ type: 'broken', message: String(error.message || error) });
    return;
  }
  // Comes first: every conversion waits for it in the queue, while the page
  // is ready as soon as the conversion's code is.
  if (data.type === 'store') {
    folderName = data.folder;
    folder = await openFolder(data.folder);
    if (folder && self.crossOriginIsolated && typeof SharedArrayBuffer === 'function') helpers = startHelpers();
    postMessage({ type: 'stored', stored: folder !== null, shared: helpers !== null });
    return;
  }
  try {
    const answer = data.type === 'convert' ? await convert(korvane, data) : info(korvane, data);
    postMessage({ type: data.type, id: data.id, ...answer });
  } catch (error) {
    progressTo = null;
    postMessage({ type: data.type, id: data.id, error: String(error.message || error) });
  }
}

ready.then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'broken', message: String(error.message || error) }),
);
