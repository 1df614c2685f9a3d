// The page: gathers the files picked or dropped, has the worker convert them
// one after the other, lists each with its outcome, and downloads the WAVs
// alone or all in one zip that keeps the folders.
import { makeZip } from './zip.js';

const $ = (selector) => document.querySelector(selector);
const dropZone = $('#drop');
const list = $('#files');
const rowTemplate = $('#file-row');
const overall = $('#overall');
const summary = $('#summary');
const downloadAll = $('#download-all');
const clearButton = $('#clear');
const clamp = $('#clamp');

let worker;
try {
  worker = new Worker('worker.js');
} catch {
  // Opened from a file: browsers start no worker there.
  worker = { postMessage() {} };
  setTimeout(() => (summary.textContent = 'This page must be opened through a web server: see its README.'));
}
let ready = false;
const entries = []; // {id, file, path, state, result, wav, url, row, done}
let nextId = 1;
let busy = null; // the entry being converted
const infoWaiting = new Map(); // id -> entry whose details were asked for

function formatDuration(seconds) {
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  const minutes = Math.floor(seconds / 60);
  return `${minutes} min ${String(Math.floor(seconds % 60)).padStart(2, '0')} s`;
}

function channelWords(count) {
  return count === 1 ? 'mono' : count === 2 ? 'stereo' : `${count} channels`;
}

function render(entry) {
  const row = entry.row;
  row.dataset.state = entry.state;
  const status = row.querySelector('.file-status');
  const bar = row.querySelector('.file-progress');
  const link = row.querySelector('.download');
  bar.hidden = entry.state !== 'converting';
  bar.value = entry.done;
  link.hidden = entry.state !== 'converted';
  if (entry.state === 'waiting') status.textContent = 'Waiting';
  else if (entry.state === 'converting') status.textContent = `Converting… ${Math.floor(entry.done * 100)} %`;
  else if (entry.state === 'failed') status.textContent = `Failed: ${entry.message}`;
  else {
    const r = entry.result;
    const seconds = r.sample_rate ? r.frames / r.sample_rate : 0;
    const parts = [`Converted: ${formatDuration(seconds)}`, channelWords(r.channels), r.size_text];
    if (r.out_of_range_text) parts.push(r.out_of_range_text);
    if (r.outcome !== 'converted') parts.push(`warning: ${r.message}`);
    status.textContent = parts.join(' · ');
  }
}

function renderSummary() {
  const count = entries.length;
  const finished = entries.filter((e) => e.state === 'converted' || e.state === 'failed');
  const failed = entries.filter((e) => e.state === 'failed').length;
  const progress = entries.reduce((sum, e) => sum + (e.state === 'converting' ? e.done : e.state === 'waiting' ? 0 : 1), 0);
  overall.value = count ? progress / count : 0;
  if (!ready) summary.textContent = 'Loading the converter…';
  else if (!count) summary.textContent = 'Ready: drop or choose XA files';
  else if (finished.length < count) summary.textContent = `Converting ${finished.length + 1} of ${count}…`;
  else summary.textContent = `${count - failed} converted, ${failed} failed`;
  downloadAll.disabled = !entries.some((e) => e.state === 'converted') || finished.length < count;
  clearButton.disabled = !count || busy !== null;
}

function convertNext() {
  if (!ready || busy) return;
  busy = entries.find((e) => e.state === 'waiting') || null;
  if (!busy) return renderSummary();
  busy.state = 'converting';
  busy.done = 0;
  busy.started = performance.now();
  busy.clamped = clamp.checked;
  render(busy);
  renderSummary();
  worker.postMessage({ type: 'convert', id: busy.id, file: busy.file, path: busy.path, clamp: busy.clamped });
}

function add(files) {
  if (!files.length) {
    summary.textContent = 'No XA files there: folders are searched for files ending in .xa';
    return;
  }
  for (const { file, path } of files) {
    const known = entries.find((e) => e.path === path);
    if (known) {
      // Picked again, perhaps changed since: listed once, converted again.
      known.file = file;
      known.row.querySelector('.file-info').textContent = '';
      if (known === busy) known.redo = true;
      else {
        forget(known);
        known.state = 'waiting';
        render(known);
      }
      continue;
    }
    const row = rowTemplate.content.firstElementChild.cloneNode(true);
    row.querySelector('.file-name').textContent = path;
    const entry = { id: nextId++, file, path, state: 'waiting', done: 0, row };
    row.querySelector('.details').addEventListener('click', () => toggleDetails(entry));
    entries.push(entry);
    list.append(row);
    render(entry);
  }
  renderSummary();
  convertNext();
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
    worker.postMessage({ type: 'info', id: entry.id, file: entry.file, path: entry.path });
  }
}

function forget(entry) {
  if (entry.url) URL.revokeObjectURL(entry.url);
  entry.url = entry.wav = null;
}

worker.onmessage = ({ data }) => {
  if (data.type === 'ready') {
    ready = true;
    document.body.dataset.ready = 'true';
    performance.mark('korvane-ready'); // the benchmark's "time to ready"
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
  forget(entry);
  // For the benchmark, and for anyone curious in the browser's tools.
  performance.measure(`convert ${entry.path}`, { start: entry.started });
  if (entry.redo) {
    entry.redo = false;
    entry.state = 'waiting';
  } else if (data.error || !data.result.succeeded) {
    entry.state = 'failed';
    entry.message = data.error || data.result.message;
  } else {
    entry.state = 'converted';
    entry.result = data.result;
    entry.wav = data.wav;
    entry.url = URL.createObjectURL(data.wav);
    const link = entry.row.querySelector('.download');
    link.href = entry.url;
    link.download = entry.result.output_name.split('/').pop();
  }
  render(entry);
  renderSummary();
  convertNext();
};

// Folders dropped are read whole; of their files only XA files are taken, as
// korvane-convert -r takes them. Files dropped or picked one by one are taken
// whatever their name, and say so if they are no XA file.
async function filesOfEntry(item, found, explicit) {
  if (item.isFile) {
    if (explicit || /\.xa$/i.test(item.name)) {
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
  const files = [...event.target.files].filter((f) => /\.xa$/i.test(f.name));
  add(files.map((file) => ({ file, path: file.webkitRelativePath || file.name })));
  event.target.value = '';
});

// The option changes the samples: every file is converted again with it.
clamp.addEventListener('change', () => {
  for (const entry of entries) {
    if (entry === busy) continue;
    forget(entry);
    entry.state = 'waiting';
    entry.done = 0;
    render(entry);
  }
  if (busy) busy.redo = true; // its result, when it comes, is thrown away
  renderSummary();
  convertNext();
});

clearButton.addEventListener('click', () => {
  if (busy) return;
  for (const entry of entries) forget(entry);
  entries.length = 0;
  list.replaceChildren();
  renderSummary();
});

downloadAll.addEventListener('click', async () => {
  const converted = entries.filter((e) => e.state === 'converted');
  downloadAll.disabled = true;
  const before = summary.textContent;
  try {
    const zip = await makeZip(
      converted.map((e) => ({ name: e.result.output_name, blob: e.wav })),
      (done, total) => (summary.textContent = `Making the zip… ${Math.floor((done / total) * 100)} %`),
    );
    const url = URL.createObjectURL(zip);
    const link = document.createElement('a');
    link.href = url;
    link.download = 'korvane-wav.zip';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    summary.textContent = before;
  } catch (error) {
    summary.textContent = `No zip: ${error.message}`;
  }
  renderSummary();
});

// Opens again without a network once it has been opened with one.
navigator.serviceWorker?.register('sw.js').catch(() => {});

renderSummary();
