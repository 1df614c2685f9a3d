// Converts one file at a time, off the page's thread, with the same conversion
// as korvane-convert. The input is the user's File itself, read piece by piece,
// never whole; the output goes straight from WebAssembly's memory into a file
// of the page's own private storage and reaches the page as a File of it, or,
// where the browser cannot write there from a worker, into a Blob (files.js).
// Either way the file's CRC and its picture are taken on the way. Where the
// page has shared memory (served with cross-origin isolation, which its
// service worker adds), two helpers read the input ahead and write the
// output, each in a thread of its own, while this one converts.
'use strict';
// The conversion's code is fetched and compiled while the scripts below load;
// a host that serves it with another type than application/wasm has it
// compiled once it has arrived whole.
const compiled = WebAssembly.compileStreaming(fetch('korvane.wasm')).catch(async () => {
  const response = await fetch('korvane.wasm');
  if (!response.ok) throw new Error(`korvane.wasm could not be loaded (${response.status} ${response.statusText})`);
  return WebAssembly.compile(await response.arrayBuffer());
});
importScripts('korvane.js', 'ring.js', 'files.js');

// The picture's resolution: a column for each pixel of a wide row on a sharp screen.
const COLUMNS = 2048;

let progressTo = null; // the id of the request whose progress is told, if any
// The conversion tells its progress every MiB it writes: the page is told at
// most five times a second. Each message costs the page a redraw, and where
// the processor's cores are all busy converting, reading and writing, every
// redraw is taken from the conversion.
const PROGRESS_EVERY = 200; // ms
let progressTold = 0;
function tellProgress(done, total) {
  const now = performance.now();
  if (progressTo === null || (now - progressTold < PROGRESS_EVERY && done < total)) return;
  progressTold = now;
  postMessage({ type: 'progress', id: progressTo, done, total });
}
// The conversion's code, ready; rejected where it cannot be had, which the
// hook would otherwise never tell.
const loading = new Promise((resolve, reject) => {
  createKorvane({
    onProgress: tellProgress,
    instantiateWasm(imports, receive) {
      compiled.then((module) => WebAssembly.instantiate(module, imports)).then((instance) => receive(instance), reject);
      return {};
    },
  }).then(resolve, reject);
});
const ready = loading.then((korvane) => {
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

const answerOf = (helper) => new Promise((resolve) => helper.addEventListener('message', ({ data }) => resolve(data), { once: true }));

let helpers = null;
// The helpers once both are up, the writer with its digest's code; null if
// either cannot start (a host that isolates the page but not its workers'
// scripts), and the worker converts alone. A worker's own workers start
// through it: while this one waits on a ring, converting, a helper still
// starting would never start, so no file is converted before.
async function startHelpers() {
  const started = (helper, digest) =>
    new Promise((resolve) => {
      helper.addEventListener('message', ({ data }) => resolve(data.type === 'prepared'), { once: true });
      helper.addEventListener('error', () => resolve(false), { once: true });
      helper.postMessage({ type: 'prepare', digest });
    });
  let reader, writer;
  try {
    reader = new Worker('helper.js');
    writer = new Worker('helper.js');
  } catch {
    reader?.terminate();
    return null; // a browser that starts no worker from a worker
  }
  const up = await Promise.all([started(reader, false), started(writer, true)]);
  if (!up.every(Boolean)) {
    reader.terminate();
    writer.terminate();
    return null;
  }
  return {
    reader,
    writer,
    // 32 MiB read ahead, 16 MiB of output on its way to the file.
    input: Ring.create(4, 8 << 20),
    output: Ring.create(16, 1 << 20),
  };
}

// The same conversion, with the helpers reading and writing.
async function convertPiped(korvane, { file, path, clamp, best }, name) {
  const { FS } = korvane;
  const { reader, writer, input, output } = helpers;
  input.reset();
  output.reset();
  // Neither helper is waited for: the conversion starts on the first piece
  // read, and its output waits in the ring while the writer opens its file.
  // Should the file not open, the writer stops the ring and says why.
  const readerStopped = answerOf(reader);
  reader.postMessage({ type: 'read', ring: input.shared, file });
  const written = answerOf(writer);
  writer.postMessage({ type: 'write', ring: output.shared, folder: folderName, name });

  writeToRing(FS, sinkNode(FS), output);
  let result;
  let thrown = null;
  try {
    result = JSON.parse(
      withInput(korvane, file, path, (inputNode) => {
        readFromRing(FS, inputNode, file, input);
        return korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number', 'number'], [path, OUTPUT, clamp ? 1 : 0, best ? 1 : 0]);
      }),
    );
  } catch (error) {
    thrown = error;
  }
  FS.unlink(OUTPUT);
  input.stop();
  if (result?.succeeded) output.put(SLOT_END, 0);
  else output.stop();
  // Both helpers let go of their rings before the next file resets them.
  const [end] = await Promise.all([written, readerStopped]);
  if (thrown) throw thrown;
  // The writer's reason, where its file failed the conversion.
  if (end.type === 'failed' && (result.succeeded || result.outcome === 'file-error')) {
    if (end.quotaExceeded) throw new Error(await quotaMessage());
    throw new Error(end.message);
  }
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
// Without helpers, the user's file is copied first under `copyName`.
async function convertInto(korvane, request, name, copyName) {
  return helpers ? convertPiped(korvane, request, name) : convertAlone(korvane, request, name, copyName);
}

// `copyName`: where the input is copied first, if at all.
async function convertAlone(korvane, { file, path, clamp, best }, name, copyName) {
  const { FS } = korvane;
  const copy = folder && copyName ? await storedCopy(folder, copyName, file) : null;
  const node = sinkNode(FS);
  const sink = folder ? await storedSink(folder, name) : memorySink();
  attachSink(korvane, node, sink);
  korvane._korvane_digest_begin(COLUMNS);
  let result;
  try {
    result = JSON.parse(
      withInput(korvane, file, path, (inputNode) => {
        if (copy) readFromCopy(FS, inputNode, copy);
        return korvane.ccall('korvane_convert', 'string', ['string', 'string', 'number', 'number'], [path, OUTPUT, clamp ? 1 : 0, best ? 1 : 0]);
      }),
    );
  } catch (error) {
    await sink.discard();
    throw error;
  } finally {
    FS.unlink(OUTPUT);
    await copy?.discard();
  }
  if (!result.succeeded) {
    await sink.discard();
    if (sink.quotaExceeded) result.message = await quotaMessage();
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
  const made = await convertInto(korvane, request, `${request.name}.out`, `${request.name}.in`);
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
    if (folder && self.crossOriginIsolated && typeof SharedArrayBuffer === 'function') helpers = await startHelpers();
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
