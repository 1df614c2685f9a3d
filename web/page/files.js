// How the conversion's files reach the browser, for the worker (the writer
// beside it takes its error codes and emptyFresh too): the conversion reads
// and writes through emscripten's file system, whose nodes are given
// operations of their own here. The input is the user's File, read ahead in
// large pieces, copied into the private storage first, or taken from a
// reader's ring; the output goes into a file of the private storage, into
// memory, or into a writer's ring, its digest told each write on the way.
'use strict';

const INPUT = '/in';
const OUTPUT = '/out/output';
const EIO = 29;
const ENOSPC = 51;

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

// Empties a file of the private storage that should be new, only where it is
// not: on Linux's ext4, a file truncated to nothing and written again is
// written out to the disk when it is closed (its guard for files replaced
// that way), which costs a tenth of a second per 400 MB, waited for by the page.
function emptyFresh(access) {
  if (access.getSize() > 0) access.truncate(0);
}

// A file of `folder` (a folder of the private storage), written where the conversion says.
async function storedSink(folder, name) {
  const handle = await folder.getFileHandle(name, { create: true });
  const access = await handle.createSyncAccessHandle();
  emptyFresh(access);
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

// The output's writes put in the writer's ring, a slot at a time; once the
// writer has stopped it (the storage is full), they fail as it says.
function writeToRing(FS, node, ring) {
  node.stream_ops = Object.assign({}, node.stream_ops, {
    write(stream, buffer, offset, length, position) {
      for (let done = 0; done < length; ) {
        const count = Math.min(length - done, ring.slotSize);
        const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset + done, count);
        if (!ring.put(SLOT_BYTES, position + done, (slot) => (slot.set(bytes), count))) throw new FS.ErrnoError(ring.error() || EIO);
        done += count;
      }
      node.usedBytes = Math.max(node.usedBytes, position + length);
      return length;
    },
  });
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

// A copy of the user's file in the private storage, read back through a
// synchronous handle straight into WebAssembly's memory. Reading the File
// itself from a worker busy converting leaves each piece's buffer behind until
// the worker next collects its garbage: hundreds of megabytes for a large
// file. Streamed into one buffer, the copy leaves nothing behind. Null where it
// cannot be made (no room, or the file changed): the File is then read itself.
async function storedCopy(folder, name, file) {
  let access = null;
  try {
    const handle = await folder.getFileHandle(name, { create: true });
    access = await handle.createSyncAccessHandle();
    emptyFresh(access);
    const reader = file.stream().getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(8 << 20);
    let size = 0;
    try {
      for (;;) {
        // The buffer goes to the browser and comes back in `value`, done or not.
        const { done, value } = await reader.read(new Uint8Array(buffer));
        buffer = value.buffer;
        if (done) break;
        if (access.write(value, { at: size }) !== value.byteLength) throw new Error('no room');
        size += value.byteLength;
      }
    } finally {
      reader.releaseLock();
    }
    const copy = access;
    return {
      size,
      access: copy,
      async discard() {
        copy.close();
        await folder.removeEntry(name).catch(() => {});
      },
    };
  } catch {
    try {
      access?.close();
    } catch {}
    await folder.removeEntry(name).catch(() => {});
    return null;
  }
}

function readFromCopy(FS, node, copy) {
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      if (position >= copy.size) return 0;
      const count = Math.min(length, copy.size - position);
      return copy.access.read(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, count), { at: position });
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
        let bytes;
        try {
          bytes = new Uint8Array(direct.readAsArrayBuffer(file.slice(position, position + length)));
        } catch {
          throw new FS.ErrnoError(EIO); // as readAhead: the file changed or went away
        }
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
