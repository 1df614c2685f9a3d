// The page against korvane-convert on the same 100 MB stereo XA file, in
// paired rounds (each round runs both, in alternating order, so that they
// share the noise of the moment), and the page's time to ready and transfer
// size. Run by scripts/bench_web.sh.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { BUILD, NATIVE, randomXa, serve } from '../tests/web/fixtures.mjs';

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
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready="true"]');
    readyTimes.push(await page.evaluate(() => performance.getEntriesByName('korvane-ready')[0].startTime));
    await page.waitForTimeout(200);
    transferred = sizes.reduce((a, b) => a + b, 0);
    await context.close();
  }

  // A profile on disk, as a person's is: a browser context of the automation's
  // own is a private window, whose storage lives in memory.
  const profile = fs.mkdtempSync(path.join(folder, 'profile-'));
  const persistent = await chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', args: FLAGS });
  const page = await persistent.newPage();
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="true"]');
  const timePage = async () => {
    await settle();
    const started = now();
    await page.setInputFiles('#pick-files', input);
    await page.waitForSelector('.file[data-state="converted"]', { timeout: 300_000 });
    const elapsed = now() - started;
    // The page's own measure: from handing the file to the worker to its WAV.
    const inPage = await page.evaluate(() => performance.getEntriesByType('measure').pop().duration);
    await page.click('#clear');
    return { elapsed, inPage };
  };
  await timePage(); // compiles and warms up what a first file pays for once
  const pairs = [];
  for (let i = 0; i < rounds; i++) {
    const pair = {};
    if (i % 2) Object.assign(pair, await timePage());
    pair.native = await timeNative();
    if (!(i % 2)) Object.assign(pair, await timePage());
    pairs.push(pair);
    console.log(`round ${i + 1}: korvane-convert ${(pair.native / 1000).toFixed(2)} s, page ${(pair.inPage / 1000).toFixed(2)} s ` +
      `(${(pair.elapsed / 1000).toFixed(2)} s with the file picked through the browser's automation)`);
  }
  const megabytes = fs.statSync(input).size / 1e6;
  const line = (label, ms) => `  ${label.padEnd(34)} ${(ms / 1000).toFixed(2)} s  (${(megabytes / (ms / 1000)).toFixed(0)} MB/s of XA)`;
  console.log(`\n100 MB stereo XA, ${rounds} paired rounds (medians):`);
  console.log(line('korvane-convert', median(pairs.map((p) => p.native))));
  console.log(line('page, one worker', median(pairs.map((p) => p.inPage))));
  console.log(line('page, picking the file included', median(pairs.map((p) => p.elapsed))));
  // From picking the file to its row saying it is converted, against the native program.
  const ratio = median(pairs.map((p) => p.elapsed / p.native));
  const inPageRatio = median(pairs.map((p) => p.inPage / p.native));
  console.log(`  page time: ${ratio.toFixed(2)}x korvane-convert's, picking included (${inPageRatio.toFixed(2)}x from the ` +
    `worker's start; medians of the rounds' ratios; target at most 2.0x)`);
  console.log(`\npage open to ready: ${median(readyTimes).toFixed(0)} ms (median of ${rounds}, empty cache, local server)`);
  console.log(`transfer size: ${(transferred / 1000).toFixed(1)} kB in ${files.size} files (${[...files].sort().join(' ')}), uncompressed`);
  const wasm = fs.statSync(path.join(BUILD, 'site/korvane.wasm')).size;
  console.log(`korvane.wasm: ${(wasm / 1000).toFixed(1)} kB`);
  await persistent.close();
  fs.rmSync(profile, { recursive: true, force: true });
} finally {
  await browser.close();
  server.close();
}
