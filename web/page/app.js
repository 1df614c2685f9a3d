// The page: gathers the files picked or dropped, has the worker convert them
// one after the other (XA files decoded, WAV files encoded), lists each with
// its outcome, a player and a picture of its sound, and downloads the outputs
// alone or all in one zip that keeps the folders.
import * as storage from './storage.js';
import { drawWaveform } from './waveform.js';
import { makeZip } from './zip.js';

const $ = (selector) => document.querySelector(selector);
const dropZone = $('#drop');
const list = $('#files');
const rowTemplate = $('#file-row');
const overall = $('#overall');
const summary = $('#summary');
const downloadAll = $('#download-all');
const stopAll = $('#stop-all');
const clearButton = $('#clear');
const clamp = $('#clamp');
const best = $('#best');

// Folders are searched for these, as korvane-convert -r takes them; which way
// a file converts is told by its content, not by its name.
const AUDIO_NAME = /\.(xa|wav)$/i;

let worker = null;
let ready = false;
let everReady = false;
const entries = []; // {id, file, path, state, done, row, result, output, player, picture, urls, stored}
let nextId = 1;
let runs = 0;
let busy = null; // the entry being converted
const infoWaiting = new Map(); // id -> entry whose details were asked for

// A conversion in hand cannot be reached inside the worker: stopping it ends
// the worker, and a fresh one takes over.
function startWorker() {
  ready = false;
  // The first worker was started by boot.js; it is taken once.
  const early = self.korvaneEarlyWorker;
  self.korvaneEarlyWorker = null;
  try {
    worker = early?.worker ?? new Worker('worker.js');
  } catch {
    // Opened from a file: browsers start no worker there.
    worker = { postMessage() {}, terminate() {} };
    setTimeout(() => (summary.textContent = 'This page must be opened through a web server: see its README.'));
    return;
  }
  const own = worker;
  own.onmessage = ({ data }) => own === worker && answered(data);
  own.postMessage({ type: 'store', folder: storage.folderName });
  for (const { data } of early?.said ?? []) answered(data);
}

function formatDuration(seconds) {
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes} min ${String(Math.floor(seconds % 60)).padStart(2, '0')} s`;
}

function channelWords(count) {
  return count === 1 ? 'mono' : count === 2 ? 'stereo' : `${count} channels`;
}

function statusText(entry) {
  switch (entry.state) {
    case 'waiting':
      return 'Waiting';
    case 'converting':
      return `Converting… ${Math.floor(entry.done * 100)} %`;
    case 'failed':
      return `Failed: ${entry.message}`;
    case 'cancelled':
      return 'Cancelled';
  }
  const r = entry.result;
  const seconds = r.sample_rate ? r.frames / r.sample_rate : 0;
  const parts = [`Converted: ${formatDuration(seconds)}`, channelWords(r.channels), r.size_text];
  if (r.direction === 'encode') parts.push(r.snr_db === null ? 'exact' : `SNR ${r.snr_db.toFixed(1)} dB`);
  if (r.out_of_range_text) parts.push(r.out_of_range_text);
  if (r.outcome !== 'converted') parts.push(`warning: ${r.message}`);
  for (const warning of r.warnings) parts.push(`warning: ${warning}`);
  if (entry.playerError) parts.push(`cannot be played: ${entry.playerError}`);
  return parts.join(' · ');
}

function render(entry) {
  const row = entry.row;
  row.dataset.state = entry.state;
  row.querySelector('.file-status').textContent = statusText(entry);
  const bar = row.querySelector('.file-progress');
  bar.hidden = entry.state !== 'converting';
  bar.value = entry.done;
  row.querySelector('.cancel').hidden = entry.state !== 'converting';
  row.querySelector('.download').hidden = entry.state !== 'converted';
  row.querySelector('.file-player').hidden = !(entry.state === 'converted' && entry.player);
}

function renderSummary() {
  const count = entries.length;
  const counted = (state) => entries.filter((e) => e.state === state).length;
  const [converted, failed, cancelled] = ['converted', 'failed', 'cancelled'].map(counted);
  const finished = converted + failed + cancelled;
  const progress = entries.reduce((sum, e) => sum + (e.state === 'converting' ? e.done : e.state === 'waiting' ? 0 : 1), 0);
  overall.value = count ? progress / count : 0;
  if (!everReady) summary.textContent = 'Loading the converter…';
  else if (!count) summary.textContent = 'Ready: drop or choose XA or WAV files';
  else if (finished < count) summary.textContent = `Converting ${finished + 1} of ${count}…`;
  else summary.textContent = `${converted} converted, ${failed} failed${cancelled ? `, ${cancelled} cancelled` : ''}`;
  downloadAll.disabled = !converted || finished < count;
  stopAll.disabled = !busy && !counted('waiting');
  clearButton.disabled = !count || busy !== null;
}

function convertNext() {
  if (!ready || busy) return;
  busy = entries.find((e) => e.state === 'waiting') || null;
  if (!busy) return renderSummary();
  busy.state = 'converting';
  busy.done = 0;
  busy.started = performance.now();
  busy.run = `f${busy.id}-${++runs}`;
  // Every file it may leave, known before it starts, so that a cancel can delete them.
  busy.stored = [`${busy.run}.in`, `${busy.run}.out`, `${busy.run}.heard.wav`];
  render(busy);
  renderSummary();
  worker.postMessage({
    type: 'convert',
    id: busy.id,
    file: busy.file,
    path: busy.path,
    clamp: clamp.checked,
    best: best.checked,
    name: busy.run,
  });
}

function add(files) {
  if (!files.length) {
    summary.textContent = 'No XA or WAV files there: folders are searched for files ending in .xa or .wav';
    return;
  }
  for (const { file, path } of files) {
    const known = entries.find((e) => e.path === path);
    if (known) {
      // Picked again, perhaps changed since: listed once, converted again.
      known.file = file;
      known.row.querySelector('.file-info').textContent = '';
      if (known === busy) known.redo = true;
      else again(known);
      continue;
    }
    const row = rowTemplate.content.firstElementChild.cloneNode(true);
    row.querySelector('.file-name').textContent = path;
    const entry = { id: nextId++, file, path, state: 'waiting', done: 0, row, stored: [] };
    row.querySelector('.details').addEventListener('click', () => toggleDetails(entry));
    row.querySelector('.cancel').addEventListener('click', () => cancel(entry));
    const audio = row.querySelector('audio');
    const canvas = row.querySelector('canvas');
    row.querySelector('.cancel').setAttribute('aria-label', `Cancel converting ${path}`);
    audio.setAttribute('aria-label', `Play ${path}`);
    canvas.setAttribute('aria-label', `The sound of ${path}; click to play from there`);
    audio.addEventListener('timeupdate', () => drawEntry(entry));
    audio.addEventListener('seeked', () => drawEntry(entry));
    canvas.addEventListener('click', (event) => {
      if (!Number.isFinite(audio.duration)) return;
      audio.currentTime = (event.offsetX / canvas.clientWidth) * audio.duration;
    });
    entries.push(entry);
    list.append(row);
    render(entry);
  }
  renderSummary();
  convertNext();
}

function drawEntry(entry) {
  if (entry.state !== 'converted' || !entry.picture) return;
  const audio = entry.row.querySelector('audio');
  const fraction = Number.isFinite(audio.duration) && audio.duration ? audio.currentTime / audio.duration : 0;
  drawWaveform(entry.row.querySelector('canvas'), entry.picture, fraction);
}

function requestInfo(entry) {
  // An encoded file's details are those of the XA file made of it.
  const [file, path] = entry.result?.direction === 'encode' && entry.output ? [entry.output.file, entry.result.output_name] : [entry.file, entry.path];
  worker.postMessage({ type: 'info', id: entry.id, file, path });
}

function toggleDetails(entry) {
  const button = entry.row.querySelector('.details');
  const info = entry.row.querySelector('.file-info');
  const open = button.getAttribute('aria-expanded') !== 'true';
  button.setAttribute('aria-expanded', String(open));
  info.hidden = !open;
  if (open && !info.textContent) {
    info.textContent = 'Reading…';
    infoWaiting.set(entry.id, entry);
    if (ready) requestInfo(entry);
  }
}

// Drops what a conversion of the entry gave: its links and its files.
function forget(entry) {
  for (const url of entry.urls ?? []) URL.revokeObjectURL(url);
  const audio = entry.row.querySelector('audio');
  if (audio.getAttribute('src')) {
    audio.removeAttribute('src');
    audio.load();
  }
  storage.remove(entry.stored);
  entry.urls = [];
  entry.stored = [];
  entry.output = entry.player = entry.picture = entry.playerError = null;
}

function again(entry) {
  forget(entry);
  entry.state = 'waiting';
  entry.done = 0;
  render(entry);
}

function cancel(entry) {
  if (entry !== busy) return;
  worker.terminate();
  busy = null;
  entry.redo = false;
  forget(entry);
  entry.state = 'cancelled';
  render(entry);
  startWorker();
  renderSummary();
}

function finish(entry, data) {
  entry.result = data.result;
  if (data.error || !data.result.succeeded) {
    entry.state = 'failed';
    entry.message = data.error || data.result.message;
    return;
  }
  entry.state = 'converted';
  entry.output = data.output;
  entry.player = data.player;
  entry.picture = data.picture;
  entry.playerError = data.playerError;
  const link = entry.row.querySelector('.download');
  link.href = URL.createObjectURL(data.output.file);
  link.download = data.result.output_name.split('/').pop();
  link.textContent = data.result.direction === 'encode' ? 'Download XA' : 'Download WAV';
  entry.urls = [link.href];
  if (data.player) {
    const audio = entry.row.querySelector('audio');
    audio.src = URL.createObjectURL(data.player);
    entry.urls.push(audio.src);
  }
}

function answered(data) {
  if (data.type === 'stored') {
    // Where the outputs go: for the tests, and anyone curious in the browser's tools.
    document.body.dataset.stored = String(data.stored);
    document.body.dataset.shared = String(data.shared);
    return;
  }
  if (data.type === 'ready') {
    ready = true;
    if (!everReady) {
      everReady = true;
      document.body.dataset.ready = 'true';
      performance.mark('korvane-ready'); // the benchmark's "time to ready"
      // Nothing earlier visits left is in the way: it is swept once the page is ready.
      setTimeout(storage.sweepLeftovers, 500);
    }
    for (const entry of infoWaiting.values()) requestInfo(entry);
    renderSummary();
    return convertNext();
  }
  if (data.type === 'broken') {
    summary.textContent = `The converter cannot run in this browser: ${data.message}`;
    return;
  }
  if (data.type === 'info') {
    const entry = infoWaiting.get(data.id);
    infoWaiting.delete(data.id);
    if (entry) entry.row.querySelector('.file-info').textContent = data.error || data.text;
    return;
  }
  const entry = entries.find((e) => e.id === data.id);
  if (!entry || entry !== busy) return;
  if (data.type === 'progress') {
    entry.done = data.total ? data.done / data.total : 0;
    render(entry);
    return renderSummary();
  }
  busy = null;
  // For the benchmark, and for anyone curious in the browser's tools.
  performance.measure(`convert ${entry.path}`, { start: entry.started });
  if (entry.redo) {
    entry.redo = false;
    storage.remove(entry.stored);
    entry.state = 'waiting';
  } else {
    finish(entry, data);
    if (entry.state === 'failed') storage.remove(entry.stored);
  }
  render(entry);
  drawEntry(entry);
  renderSummary();
  convertNext();
}

// Folders dropped are read whole; of their files only XA and WAV files are
// taken. Files dropped or picked one by one are taken whatever their name, and
// say so if they are neither.
async function filesOfEntry(item, found, explicit) {
  if (item.isFile) {
    if (explicit || AUDIO_NAME.test(item.name)) {
      const file = await new Promise((resolve, reject) => item.file(resolve, reject));
      found.push({ file, path: item.fullPath.replace(/^\//, '') });
    }
    return;
  }
  const reader = item.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (!batch.length) break;
    for (const child of batch) await filesOfEntry(child, found, false);
  }
}

dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('over');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dropZone.classList.remove('over');
  const found = [];
  const items = [...event.dataTransfer.items].filter((i) => i.kind === 'file');
  const fileEntries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (fileEntries.every(Boolean)) {
    for (const item of fileEntries) await filesOfEntry(item, found, true);
  } else {
    for (const file of event.dataTransfer.files) found.push({ file, path: file.name });
  }
  add(found);
});

$('#pick-files').addEventListener('change', (event) => {
  add([...event.target.files].map((file) => ({ file, path: file.name })));
  event.target.value = '';
});
$('#pick-folder').addEventListener('change', (event) => {
  const files = [...event.target.files].filter((f) => AUDIO_NAME.test(f.name));
  add(files.map((file) => ({ file, path: file.webkitRelativePath || file.name })));
  event.target.value = '';
});

// An option changes the outputs of one direction: those files are converted
// again with it (and those whose direction is not known yet).
function optionChanged(direction) {
  for (const entry of entries) {
    if (entry.state === 'waiting' || entry.state === 'cancelled') continue;
    if (entry.result && entry.result.direction !== direction) continue;
    if (entry === busy) entry.redo = true; // its result, when it comes, is thrown away
    else again(entry);
  }
  renderSummary();
  convertNext();
}
clamp.addEventListener('change', () => optionChanged('decode'));
best.addEventListener('change', () => optionChanged('encode'));

stopAll.addEventListener('click', () => {
  for (const entry of entries.filter((e) => e.state === 'waiting')) {
    entries.splice(entries.indexOf(entry), 1);
    entry.row.remove();
  }
  if (busy) cancel(busy);
  renderSummary();
});

clearButton.addEventListener('click', () => {
  if (busy) return;
  for (const entry of entries) forget(entry);
  entries.length = 0;
  infoWaiting.clear();
  list.replaceChildren();
  renderSummary();
});

downloadAll.addEventListener('click', () => {
  const converted = entries.filter((e) => e.state === 'converted');
  const directions = new Set(converted.map((e) => e.result.direction));
  try {
    const zip = makeZip(converted.map((e) => ({ name: e.result.output_name, blob: e.output.file, crc: e.output.crc })));
    const url = URL.createObjectURL(zip);
    const link = document.createElement('a');
    link.href = url;
    link.download = directions.size > 1 ? 'korvane.zip' : directions.has('encode') ? 'korvane-xa.zip' : 'korvane-wav.zip';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  } catch (error) {
    summary.textContent = `No zip: ${error.message}`;
  }
});

// The pictures follow the rows' width and the colours of the scheme.
const redrawAll = () => entries.forEach(drawEntry);
new ResizeObserver(redrawAll).observe(list);
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', redrawAll);

// Opens again without a network once it has been opened with one.
navigator.serviceWorker?.register('sw.js').catch(() => {});

startWorker();
renderSummary();
