// Works beside the converting worker, where the page has shared memory: as a
// reader, it reads the input ahead into a ring; as a writer, it takes the
// output from a ring, counts its digest and writes it into the page's private
// storage. The conversion itself then only converts.
'use strict';
importScripts('ring.js', 'files.js');

const COLUMNS = 2048;
const FIRST_PIECE = 1 << 20;

onmessage = ({ data }) => {
  // Answered once the helper has what it needs, before it is given a file.
  if (data.type === 'prepare') {
    Promise.resolve()
      .then(() => data.digest && digestCode())
      .then(
        () => postMessage({ type: 'prepared' }),
        () => postMessage({ type: 'unprepared' }),
      );
  } else if (data.type === 'read') read(new Ring(data.ring), data.file).then(() => postMessage({ type: 'stopped' }));
  else if (data.type === 'write') {
    // Whatever goes wrong, the converting side is not left waiting on the ring.
    const ring = new Ring(data.ring);
    write(ring, data).catch((error) => {
      ring.stop(EIO);
      postMessage({ type: 'failed', message: String(error.message || error) });
    });
  }
};

// The file from its start to its end, a slot at a time, until the ring is
// stopped; a read that fails (the file changed since it was picked) is put as
// a failure, which the conversion reports as a read error. The file is read
// into one buffer, passed to the browser and back for each piece, so that no
// garbage piles up on the way.
async function read(ring, file) {
  let reader = null;
  try {
    let buffer = new ArrayBuffer(ring.slotSize);
    reader = file.stream().getReader({ mode: 'byob' });
    for (let at = 0; at < file.size; ) {
      // The conversion waits for the first piece: a small one lets it start sooner.
      const wanted = at === 0 ? Math.min(FIRST_PIECE, buffer.byteLength) : buffer.byteLength;
      let filled = 0;
      while (filled < wanted) {
        // The buffer goes to the browser and comes back in `value`, done or not.
        const { done, value } = await reader.read(new Uint8Array(buffer, filled, wanted - filled));
        buffer = value.buffer;
        if (done) break;
        filled += value.byteLength;
      }
      if (filled === 0) break;
      const bytes = new Uint8Array(buffer, 0, filled);
      if (!ring.put(SLOT_BYTES, at, (slot) => (slot.set(bytes), filled))) return;
      at += filled;
    }
  } catch {
    ring.put(SLOT_FAILED, 0, () => -EIO);
    return;
  } finally {
    reader?.releaseLock();
  }
  ring.put(SLOT_END, file.size);
}

let korvane = null; // the digest's code, loaded once
function digestCode() {
  if (!korvane) {
    importScripts('korvane.js');
    korvane = createKorvane();
  }
  return korvane;
}

let folder = null;
async function folderNamed(name) {
  if (folder?.name !== name.split('/').pop()) {
    folder = await navigator.storage.getDirectory();
    for (const part of name.split('/')) folder = await folder.getDirectoryHandle(part, { create: true });
  }
  return folder;
}

// Writes what the ring brings into a fresh file, answering "written" with
// the File and its digest after the end, "discarded" once the converting side
// stopped the ring or the file could not be written, leaving nothing, or
// "failed" with the reason where the file could not be made, having stopped
// the ring.
async function write(ring, { folder: folderName, name }) {
  const code = await digestCode();
  code._korvane_digest_begin(COLUMNS);
  let files = null;
  let handle, access;
  try {
    files = await folderNamed(folderName);
    handle = await files.getFileHandle(name, { create: true });
    access = await handle.createSyncAccessHandle();
  } catch (error) {
    ring.stop(EIO);
    await files?.removeEntry(name).catch(() => {});
    postMessage({ type: 'failed', message: String(error.message || error), quotaExceeded: error.name === 'QuotaExceededError' });
    return;
  }
  emptyFresh(access);
  const staging = code._malloc(ring.slotSize);
  let quotaExceeded = false;
  for (;;) {
    // What is left once the converting side has stopped the ring is of a
    // failed conversion: nothing more is written of it.
    const slot = ring.stopped() ? null : ring.take();
    if (slot?.kind === SLOT_BYTES) {
      // Into the digest's memory first: the digest reads it there, and the file
      // takes it from there, as it takes no shared memory everywhere.
      const bytes = code.HEAPU8.subarray(staging, staging + slot.length);
      bytes.set(slot.bytes);
      ring.release();
      let written = 0;
      if (code._korvane_digest_write(staging, slot.length, slot.position)) {
        try {
          written = access.write(bytes, { at: slot.position });
        } catch (error) {
          quotaExceeded = error.name === 'QuotaExceededError';
        }
        if (written < slot.length && !quotaExceeded) quotaExceeded = written > 0;
      }
      if (written === slot.length) continue;
      ring.stop(quotaExceeded ? ENOSPC : EIO);
    }
    code._free(staging);
    if (slot?.kind !== SLOT_END) {
      access.close();
      await files.removeEntry(name).catch(() => {});
      postMessage({ type: 'discarded', quotaExceeded });
      return;
    }
    ring.release();
    access.close();
    const digest = JSON.parse(code.ccall('korvane_digest_end', 'string', [], []));
    const peaks = new Int16Array(code.HEAP16.buffer, code._korvane_digest_peaks(), digest.lanes * digest.columns * 2).slice();
    postMessage({ type: 'written', file: await handle.getFile(), digest, peaks });
    return;
  }
}
