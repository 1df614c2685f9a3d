// A queue of byte slots in shared memory between two workers: one puts, the
// other takes, each waiting while the ring is full or empty. The converting
// worker cannot take messages while the conversion runs, but it can wait on
// shared memory: a ring lets a second worker read its input ahead and a
// third write its output while it converts.
'use strict';

const RING_HEAD = 0; // slots put, ever
const RING_TAIL = 1; // slots taken and released, ever
const RING_STOP = 2; // set by either side: no more slots will be put or taken
const RING_ERROR = 3; // why the side that stopped it stopped, if it failed
// Counts every put, release and stop: a side that waits reads it before it
// looks at the ring and sleeps only while it is unchanged, so that no change
// made between its look and its sleep (a stop, above all) goes unseen.
const RING_CHANGES = 4;
const RING_CONTROL_WORDS = 8;
const RING_CONTROL_BYTES = 4 * RING_CONTROL_WORDS;
const RING_META_BYTES = 16; // per slot: position (float64), length (int32), kind (int32)

// Kinds of slot.
const SLOT_BYTES = 0; // bytes of the file at a position
const SLOT_END = 1; // nothing follows
const SLOT_FAILED = 2; // the side that puts failed: length holds its error code

class Ring {
  // shared: what Ring.create made, as posted to the other worker.
  constructor({ buffer, slots, slotSize }) {
    this.shared = { buffer, slots, slotSize };
    this.control = new Int32Array(buffer, 0, RING_CONTROL_WORDS);
    this.meta = new DataView(buffer, RING_CONTROL_BYTES, slots * RING_META_BYTES);
    this.data = new Uint8Array(buffer, RING_CONTROL_BYTES + slots * RING_META_BYTES);
    this.slots = slots;
    this.slotSize = slotSize;
  }

  static create(slots, slotSize) {
    const buffer = new SharedArrayBuffer(RING_CONTROL_BYTES + slots * (RING_META_BYTES + slotSize));
    return new Ring({ buffer, slots, slotSize });
  }

  stopped() {
    return Atomics.load(this.control, RING_STOP) !== 0;
  }

  // The ring reused for another file: neither side may be using it.
  reset() {
    this.control.fill(0);
  }

  error() {
    return Atomics.load(this.control, RING_ERROR);
  }

  stop(error = 0) {
    Atomics.store(this.control, RING_ERROR, error);
    Atomics.store(this.control, RING_STOP, 1);
    this.changed();
  }

  changed() {
    Atomics.add(this.control, RING_CHANGES, 1);
    Atomics.notify(this.control, RING_CHANGES);
  }

  // Waits until something changes after `seen` was read.
  waitFor(seen) {
    Atomics.wait(this.control, RING_CHANGES, seen);
  }

  // Puts a slot, filled by fill(bytes) with up to slotSize bytes, which
  // returns how many it put, or a negative error code to put a failure;
  // false, putting nothing, once the ring is stopped.
  put(kind, position, fill = () => 0) {
    const head = Atomics.load(this.control, RING_HEAD);
    for (;;) {
      const seen = Atomics.load(this.control, RING_CHANGES);
      if (this.stopped()) return false;
      if (head - Atomics.load(this.control, RING_TAIL) < this.slots) break;
      this.waitFor(seen);
    }
    const slot = head % this.slots;
    const length = fill(this.data.subarray(slot * this.slotSize, (slot + 1) * this.slotSize));
    this.meta.setFloat64(slot * RING_META_BYTES, position, true);
    this.meta.setInt32(slot * RING_META_BYTES + 8, Math.abs(length), true);
    this.meta.setInt32(slot * RING_META_BYTES + 12, length < 0 ? SLOT_FAILED : kind, true);
    Atomics.store(this.control, RING_HEAD, head + 1);
    this.changed();
    return true;
  }

  // The next slot, {kind, position, bytes}, valid until release(); null once
  // the ring is stopped and every slot put before the stop was taken.
  take() {
    const tail = Atomics.load(this.control, RING_TAIL);
    for (;;) {
      const seen = Atomics.load(this.control, RING_CHANGES);
      if (Atomics.load(this.control, RING_HEAD) !== tail) break;
      if (this.stopped()) return null;
      this.waitFor(seen);
    }
    const slot = tail % this.slots;
    const at = slot * RING_META_BYTES;
    const length = this.meta.getInt32(at + 8, true);
    const kind = this.meta.getInt32(at + 12, true);
    const start = slot * this.slotSize;
    return {
      kind,
      position: this.meta.getFloat64(at, true),
      length,
      bytes: kind === SLOT_BYTES ? this.data.subarray(start, start + length) : null,
    };
  }

  release() {
    Atomics.add(this.control, RING_TAIL, 1);
    this.changed();
  }
}
