// The page's memory converting 1 GB of XA (3.7 GB of WAV): the resident
// memory of Chromium's processes, sampled from /proc every 50 ms while the
// file converts, above what they held idle with the page open. The renderer
// holds the page's script heap and the workers' WebAssembly memory, the
// browser process the Blobs. Once on a first visit (one worker), once on a
// second one, isolated (helpers reading and writing). Run by
// scripts/bench_web.sh --memory.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { BUILD, loadAgainIsolated, openReady, randomXa, serve } from '../tests/web/fixtures.mjs';

const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const folder = process.argv[2];
const input = path.join(folder, 'stereo-1GB.xa');
if (!fs.existsSync(input)) randomXa(input, 1_000_000_000, 2, 2);
const PAGE_SIZE = 4096;
const MiB = 2 ** 20;

function processes() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).flatMap((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      // Processes forked from Chromium's zygote rewrite theirs into one string.
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
      return [{ pid, parent, command }];
    } catch {
      return []; // gone meanwhile
    }
  });
}

// Chromium's processes for the profile: the browser process and everything below it.
function chromiumOf(profile) {
  const all = processes();
  const root = all.find((p) => p.command.some((arg) => arg === `--user-data-dir=${profile}`) && !p.command.some((arg) => arg.startsWith('--type=')));
  const family = new Set([root.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) if (!family.has(p.pid) && family.has(p.parent)) (family.add(p.pid), (grew = true));
  }
  return all.filter((p) => family.has(p.pid));
}

function kind(p) {
  const type = p.command.find((arg) => arg.startsWith('--type='));
  if (!type) return 'browser';
  if (type === '--type=renderer') return 'renderer';
  return 'other';
}

function resident(profile) {
  const sums = { browser: 0, renderer: 0, other: 0 };
  for (const p of chromiumOf(profile)) {
    try {
      const pages = Number(fs.readFileSync(`/proc/${p.pid}/statm`, 'utf8').split(' ')[1]);
      sums[kind(p)] += pages * PAGE_SIZE;
    } catch {}
  }
  return sums;
}

const server = await serve(path.join(BUILD, 'site'));
try {
  for (const isolated of [false, true]) {
    const profile = fs.mkdtempSync(path.join(folder, 'profile-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
      serviceWorkers: isolated ? 'allow' : 'block',
    });
    const page = await context.newPage();
    await openReady(page, server.url);
    if (isolated) await loadAgainIsolated(page);
    const shared = await page.getAttribute('body', 'data-shared');
    await page.waitForTimeout(1000);
    const idle = resident(profile);
    const peak = { browser: 0, renderer: 0, other: 0, total: 0 };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const now = resident(profile);
        for (const key of ['browser', 'renderer', 'other']) peak[key] = Math.max(peak[key], now[key] - idle[key]);
        peak.total = Math.max(peak.total, now.browser + now.renderer - idle.browser - idle.renderer);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    const started = Date.now();
    await page.setInputFiles('#pick-files', input);
    await page.waitForSelector('.file[data-state="converted"], .file[data-state="failed"]', { timeout: 900_000 });
    sampling = false;
    await sampler;
    const status = await page.textContent('.file-status');
    const mib = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`;
    console.log(`${isolated ? 'second visit, isolated' : 'first visit'} (shared memory: ${shared}): ${((Date.now() - started) / 1000).toFixed(1)} s; ${status}`);
    console.log(`  idle: renderer ${mib(idle.renderer)}, browser ${mib(idle.browser)}, others ${mib(idle.other)}`);
    console.log(`  peak above idle: renderer ${mib(peak.renderer)}, browser ${mib(peak.browser)}, ` +
      `renderer and browser together ${mib(peak.total)} (target: under 256 MiB); others ${mib(peak.other)}`);
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
} finally {
  server.close();
}
