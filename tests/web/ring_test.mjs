// The ring between the page's workers: whatever moment one side stops it at,
// the other side, waiting or about to wait, sees the stop and lets go. Each
// side runs in a thread of its own, as in the page, so that a side that
// sleeps through the stop fails its test instead of hanging the run.
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { ROOT } from './fixtures.mjs';

const RING = fs.readFileSync(path.join(ROOT, 'web/page/ring.js'), 'utf8');

// Runs `body` (the text of a function of the ring's `shared` and `extra`) in a
// thread with the ring's code; resolves with what it returns, rejects once
// `deadline` ms pass without an answer.
function onThread(body, shared, extra = {}, deadline = 5000) {
  const code = `${RING}
const { parentPort, workerData } = require('node:worker_threads');
parentPort.postMessage((${body})(workerData.shared, workerData.extra));`;
  const worker = new Worker(code, { eval: true, workerData: { shared, extra } });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new Error(`no answer within ${deadline} ms: the side sleeps`));
    }, deadline);
    worker.once('message', (value) => (clearTimeout(timer), worker.terminate(), resolve(value)));
    worker.once('error', (error) => (clearTimeout(timer), reject(error)));
  });
}

// Loads the ring's code here too, for the side that runs in the test itself.
const { Ring } = new Function(`${RING}; return { Ring };`)();

describe('ring', () => {
  // A stop made by the other side right after this side has looked at the
  // ring and found it must wait, before it sleeps.
  const stoppedBetweenLookAndSleep = [
    {
      name: 'a side putting into a full ring',
      fill: (ring) => {
        for (let i = 0; i < ring.slots; i++) ring.put(0, i, () => 1);
      },
      act: `(ring) => ring.put(0, 99, () => 1)`,
      expected: false,
    },
    {
      name: 'a side taking from an empty ring',
      fill: () => {},
      act: `(ring) => ring.take()`,
      expected: null,
    },
  ];
  for (const { name, fill, act, expected } of stoppedBetweenLookAndSleep) {
    test(`${name} sees a stop made between its look and its sleep`, async () => {
      const ring = Ring.create(2, 16);
      fill(ring);
      const answer = await onThread(
        `(shared) => {
          const ring = new Ring(shared);
          const other = new Ring(shared);
          // The other side stops the ring the first time this side asks whether it is stopped.
          let asked = false;
          ring.stopped = function () {
            const answer = Ring.prototype.stopped.call(this);
            if (!asked) (asked = true), other.stop();
            return answer;
          };
          return (${act})(ring);
        }`,
        ring.shared,
      );
      assert.equal(answer, expected);
    });
  }

  test('hands every slot over in order, and both sides end at a stop made at any moment', async () => {
    for (let round = 0; round < 40; round++) {
      const ring = Ring.create(3, 8);
      const count = 2000;
      // Stops after a number of slots put, spread over the rounds, or never
      // (the end is put instead).
      const stopAfter = round % 4 === 0 ? -1 : (round * 7919) % count;
      const putter = onThread(
        `(shared, { count, stopAfter }) => {
          const ring = new Ring(shared);
          for (let i = 0; i < count; i++) {
            if (i === stopAfter) return ring.stop(), 'stopped';
            if (!ring.put(0, i, (slot) => (slot.fill(i & 0xff), 8))) return 'refused';
          }
          ring.put(1, count);
          return 'ended';
        }`,
        ring.shared,
        { count, stopAfter },
      );
      const taker = onThread(
        `(shared) => {
          const ring = new Ring(shared);
          for (let expected = 0; ; expected++) {
            const slot = ring.take();
            if (!slot) return { taken: expected, end: false };
            if (slot.kind === 1) return { taken: expected, end: true };
            if (slot.position !== expected || slot.bytes.some((byte) => byte !== (expected & 0xff)))
              return { wrong: expected };
            ring.release();
          }
        }`,
        ring.shared,
      );
      const [put, taken] = await Promise.all([putter, taker]);
      if (stopAfter < 0) {
        assert.equal(put, 'ended');
        assert.deepEqual(taken, { taken: count, end: true });
      } else {
        assert.equal(put, 'stopped', `round ${round}`);
        assert.equal(taken.end, false, `round ${round}`);
        assert.ok(taken.taken <= stopAfter, `round ${round}: took ${taken.taken} of ${stopAfter}`);
      }
    }
  });
});
