// The page against korvane-convert on the same 100 MB stereo XA file, in
// paired rounds (each round runs each, in a rotating order, so that they
// share the noise of the moment), and the page's time to ready and transfer
// size. Run by scripts/bench_web.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { createRequire } from 'node:module';
import path from 'node:path';
import { BUILD, NATIVE, loadAgainIsolated, openReady, randomXa, serve } from '../tests/web/fixtures.mjs';

const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const rounds = Number(process.argv[2] || 7);
const folder = process.argv[3];
const input = path.join(folder, 'stereo-100MB.xa');
if (!fs.existsSync(input)) randomXa(input, 100_000_000, 2, 1);
const output = path.join(folder, 'native.wav');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Before each timed run, what the previous one left to write reaches the disk
// (the page's Blobs too, where the browser keeps them on disk), so that no run
// pays for another's writeback.
async function settle() {
  execFileSync('sync');
  await new Promise((resolve) => setTimeout(resolve, 500));
  execFileSync('sync');
}

async function timeNative() {
  fs.rmSync(output, { force: true });
  await settle();
  const started = now();
  execFileSync(NATIVE, ['-q', input, output]);
  const elapsed = now() - started;
  fs.rmSync(output, { force: true });
  return elapsed;
}

// What else the machine was doing, at the start and at the end.
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`cores: ${os.availableParallelism?.() ?? os.cpus().length}; load at the start: ${load()}`);

const server = await serve(path.join(BUILD, 'site'));
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: FLAGS });
try {
  // Time to ready and bytes transferred, each time with an empty cache.
  const readyTimes = [];
  let transferred = 0;
  const files = new Set();
  for (let i = 0; i < rounds; i++) {
    const context = await browser.newContext();
    const sizes = [];
    context.on('requestfinished', async (request) => {
      const size = await request.sizes();
      sizes.push(size.responseBodySize + size.responseHeadersSize);
      files.add(new URL(request.url()).pathname);
    });
    const page = await context.newPage();
    await openReady(page, server.url);
    readyTimes.push(await page.evaluate(() => performance.getEntriesByName('korvane-ready')[0].startTime));
    await page.waitForTimeout(200);
    transferred = sizes.reduce((a, b) => a + b, 0);
    await context.close();
  }

  // Profiles on disk, as a person's is: a browser context of the automation's
  // own is a private window, whose storage lives in memory. One page on its
  // first visit (one worker), one on its second, isolated by its service
  // worker (helpers reading and writing).
  const pages = {};
  for (const kind of ['first visit', 'isolated']) {
    const profile = fs.mkdtempSync(path.join(folder, 'profile-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      args: FLAGS,
      serviceWorkers: kind === 'isolated' ? 'allow' : 'block',
    });
    const page = await context.newPage();
    await openReady(page, server.url);
    if (kind === 'isolated') {
      await loadAgainIsolated(page);
      if ((await page.getAttribute('body', 'data-shared')) !== 'true') throw new Error('the second visit is not isolated');
    }
    pages[kind] = { page, context, profile };
  }
  // Three clocks: the automation's, from handing over the file to seeing its row
  // converted (it adds its own delays, up to a few tenths of a second); the
  // page's, from the file input's change to the row saying converted, which
  // is what a person sees; and the worker's, from handing the file over to
  // the answer.
  const timePage = async (page) => {
    await page.evaluate(() => {
      const times = (window.korvaneTimes = {});
      document.querySelector('#pick-files').addEventListener('change', () => (times.picked = performance.now()), {
        once: true,
        capture: true,
      });
      new MutationObserver((_, observer) => {
        if (document.querySelector('.file')?.dataset.state !== 'converted') return;
        times.converted = performance.now();
        observer.disconnect();
      }).observe(document.querySelector('#files'), { subtree: true, attributes: true, childList: true });
    });
    await settle();
    const started = now();
    await page.setInputFiles('#pick-files', input);
    try {
      await page.waitForSelector('.file[data-state="converted"]', { timeout: Number(process.env.KORVANE_BENCH_TIMEOUT || 300) * 1000 });
    } catch (error) {
      // What the row said instead, for whoever reads the failure.
      const row = await page.evaluate(() => `${document.querySelector('.file')?.dataset.state}: ${document.querySelector('.file-status')?.textContent}`);
      throw new Error(`the page did not convert the file (its row: ${row})`, { cause: error });
    }
    const automation = now() - started;
    const times = await page.evaluate(() => window.korvaneTimes);
    const inWorker = await page.evaluate(() => performance.getEntriesByType('measure').pop().duration);
    await page.click('#clear');
    return { elapsed: times.converted - times.picked, automation, inWorker };
  };
  // Compiles and warms up what a first file pays for once.
  for (const { page } of Object.values(pages)) await timePage(page);
  const kinds = ['native', ...Object.keys(pages)];
  const rounds_ = [];
  for (let i = 0; i < rounds; i++) {
    const round = {};
    // Each round in another order, so that none always runs after the same one.
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[(i + k) % kinds.length];
      round[kind] = kind === 'native' ? { elapsed: await timeNative() } : await timePage(pages[kind].page);
    }
    rounds_.push(round);
    console.log(`round ${i + 1}: korvane-convert ${(round.native.elapsed / 1000).toFixed(2)} s` +
      Object.keys(pages).map((kind) => `, page (${kind}) ${(round[kind].elapsed / 1000).toFixed(2)} s`).join(''));
  }
  for (const { context, profile } of Object.values(pages)) {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const megabytes = fs.statSync(input).size / 1e6;
  const line = (label, ms) => `  ${label.padEnd(42)} ${(ms / 1000).toFixed(2)} s  (${(megabytes / (ms / 1000)).toFixed(0)} MB/s of XA)`;
  console.log(`\n100 MB stereo XA, ${rounds} paired rounds (medians):`);
  console.log(line('korvane-convert', median(rounds_.map((r) => r.native.elapsed))));
  for (const kind of Object.keys(pages)) {
    console.log(line(`page, ${kind}, picked to converted`, median(rounds_.map((r) => r[kind].elapsed))));
    console.log(line(`  its worker alone`, median(rounds_.map((r) => r[kind].inWorker))));
    console.log(line(`  as the automation sees it`, median(rounds_.map((r) => r[kind].automation))));
    // From picking the file to its row saying it is converted, against the native program.
    const ratios = rounds_.map((r) => r[kind].elapsed / r.native.elapsed);
    const spread = `${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)}`;
    console.log(`  page, ${kind}: ${median(ratios).toFixed(2)}x korvane-convert's time (median of the rounds' ratios, ${spread}; target at most 2.0x)`);
  }
  console.log(`\npage open to ready: ${median(readyTimes).toFixed(0)} ms (median of ${rounds}, empty cache, local server)`);
  console.log(`transfer size: ${(transferred / 1000).toFixed(1)} kB in ${files.size} files (${[...files].sort().join(' ')}), uncompressed`);
  const wasm = fs.statSync(path.join(BUILD, 'site/korvane.wasm')).size;
  console.log(`korvane.wasm: ${(wasm / 1000).toFixed(1)} kB`);
  console.log(`load at the end: ${load()}`);
} finally {
  await browser.close();
  server.close();
}
