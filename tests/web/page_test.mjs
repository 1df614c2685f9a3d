// The page end to end in headless Chromium, served as the README serves it:
// files and a folder picked, files and a folder dropped convert to the same bytes
// as korvane-convert's (XA files decoded, WAV files encoded), failures show its
// words, "Download all" gives a zip of every output under its input's path,
// each row plays its output and draws it, a conversion can be cancelled, the
// outputs live in the page's private storage and leave nothing behind, and a
// 100 MB file converts while the page keeps answering. Screenshots go to
// build/web/artifacts/.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { BUILD, NATIVE, makeBatch, native, nativeWav, nativeXa, loadAgainIsolated, openReady, randomXa, serve } from './fixtures.mjs';

const ARTIFACTS = path.join(BUILD, 'artifacts');
const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 390, height: 844 };
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

let browser;
let server;
let batch;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-web-downloads-'));

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  batch = makeBatch();
  server = await serve(path.join(BUILD, 'site'));
  // launch() gives every run a fresh, temporary user-data-dir.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(batch, { recursive: true, force: true });
  fs.rmSync(scratch, { recursive: true, force: true });
});

// `worker` rewrites the workers' scripts: a browser that lacks something, or
// whose storage fills up. `isolated` opens the page a second time, once its
// service worker gives it shared memory.
async function openPage(viewport, colorScheme = 'light', worker = null, isolated = false) {
  const context = await browser.newContext({ viewport, colorScheme, acceptDownloads: true });
  if (worker) {
    await context.route(/\/(worker|helper)\.js$/, async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, body: worker(await response.text()) });
    });
  }
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await openReady(page, server.url);
  if (isolated) {
    await loadAgainIsolated(page);
    assert.equal(await page.getAttribute('body', 'data-shared'), 'true', 'isolated, the page has shared memory');
  }
  return { page, context, requests, errors };
}

// Waits until no file whose name begins with `prefix` is left in the page's
// storage: "f1-" for every file of the conversions of the first entry.
async function noFilesLeftOf(page, prefix) {
  await page.waitForFunction(async (prefix) => {
    const top = await (await navigator.storage.getDirectory()).getDirectoryHandle('korvane');
    for await (const folder of top.values()) for await (const name of folder.keys()) if (name.startsWith(prefix)) return false;
    return true;
  }, prefix);
}

const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage: true });

async function waitForBatch(page) {
  await page.waitForFunction(
    () => {
      const rows = [...document.querySelectorAll('.file')];
      return rows.length > 0 && rows.every((r) => ['converted', 'failed', 'cancelled'].includes(r.dataset.state));
    },
    null,
    { timeout: 120_000 },
  );
}

async function rows(page) {
  return page.$$eval('.file', (all) =>
    all.map((r) => ({
      name: r.querySelector('.file-name').textContent,
      state: r.dataset.state,
      status: r.querySelector('.file-status').textContent,
    })),
  );
}

// Drops files and folders the way a file manager hands them over: the browser
// itself is told that they were dragged onto the drop zone and let go there.
async function drop(page, paths) {
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator('#drop').boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
  await cdp.detach();
}

async function downloadAll(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=Download all')]);
  const file = path.join(scratch, `all-${Date.now()}.zip`);
  await download.saveAs(file);
  return { file, suggested: download.suggestedFilename() };
}

// The archive checked by tools other than ours, and its entries read back.
function unzip(file) {
  execFileSync('unzip', ['-tq', file]);
  const folder = fs.mkdtempSync(path.join(scratch, 'unzipped-'));
  const listing = execFileSync('python3', [
    '-c',
    `import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
z.extractall(sys.argv[2])
print(json.dumps([[i.filename, i.flag_bits, i.compress_type] for i in z.infolist()]))`,
    file,
    folder,
  ]);
  return new Map(
    JSON.parse(listing).map(([name, flags, method]) => [
      name,
      { flags, method, bytes: fs.readFileSync(path.join(folder, name)) },
    ]),
  );
}

describe('a batch of files and folders', () => {
  const picked = ['tone.xa', 'Chœur à l’église — 音楽.xa', 'cut.xa', 'broken.xa', 'short.xa', 'tone.wav', 'odd.wav'];
  const fromFolder = ['music/bgm/intro.xa', 'music/LOOP.XA'];
  const dropped = ['whole.xa', 'voices'];
  const fromDropped = ['whole.xa', 'voices/act 1/line.xa', 'voices/act 1/reply.wav'];
  const decoded = ['tone.xa', 'Chœur à l’église — 音楽.xa', 'cut.xa', 'music/bgm/intro.xa', 'music/LOOP.XA', 'whole.xa',
    'voices/act 1/line.xa'];
  const encoded = ['tone.wav', 'voices/act 1/reply.wav'];
  const converted = [...decoded, ...encoded];
  const outputName = (input) => (encoded.includes(input) ? input.replace(/\.wav$/i, '.xa') : input.replace(/\.xa$/i, '.wav'));
  const expected = (input) => (encoded.includes(input) ? nativeXa(batch, input).xa : nativeWav(batch, input).wav);
  let page;
  let opened;

  before(async () => {
    opened = await openPage(DESKTOP);
    page = opened.page;
  });
  after(() => opened.context.close());

  test('converts picked files, a picked folder, and dropped files and folders, each once', async () => {
    await shot(page, 'desktop-before');
    await page.setInputFiles('#pick-files', picked.map((name) => path.join(batch, name)));
    await page.setInputFiles('#pick-folder', path.join(batch, 'music'));
    await drop(page, dropped.map((name) => path.join(batch, name)));
    // The dropped folder is read before its files are listed: wait for them all.
    const count = picked.length + fromFolder.length + fromDropped.length;
    await page.waitForFunction((n) => document.querySelectorAll('.file').length === n, count);
    await waitForBatch(page);
    await shot(page, 'desktop-after');

    const listed = await rows(page);
    assert.deepEqual(listed.map((r) => r.name).sort(), [...picked, ...fromFolder, ...fromDropped].sort());
    for (const row of listed) {
      const native = row.name.endsWith('.wav') ? nativeXa(batch, row.name) : nativeWav(batch, row.name);
      if (native.xa || native.wav) {
        assert.equal(row.state, 'converted', `${row.name}: ${row.status}`);
        assert.match(row.status, /^Converted: (\d+ min )?\d+(\.\d)? s · (mono|stereo) · /);
        if (native.xa) assert.match(row.status, native.record.snr_db === null ? / · exact$/ : new RegExp(` · SNR ${native.record.snr_db.toFixed(1)} dB$`));
      } else {
        assert.equal(row.state, 'failed', row.name);
        assert.equal(row.status, `Failed: ${native.message}`);
      }
    }
    assert.equal(await page.textContent('#summary'), `${converted.length} converted, 3 failed`);
  });

  test('"Download all" gives one zip of every output under its path, equal to korvane-convert\'s', async () => {
    const { file, suggested } = await downloadAll(page);
    assert.equal(suggested, 'korvane.zip');
    const entries = unzip(file);
    assert.deepEqual([...entries.keys()].sort(), converted.map(outputName).sort());
    for (const input of converted) {
      const entry = entries.get(outputName(input));
      assert.equal(entry.method, 0, 'stored');
      assert.equal(entry.flags & 0x800, 0x800, 'UTF-8 name');
      assert.ok(entry.bytes.equals(expected(input)), `${input} differs from korvane-convert's`);
    }
  });

  test('each row plays its output and draws it; a click on the picture moves the player there', async () => {
    for (const [input, output] of [['whole.xa', 'whole.wav'], ['tone.wav', 'tone.xa']]) {
      const row = page.locator('.file', { has: page.locator('.file-name', { hasText: input }) });
      const audio = row.locator('audio');
      await audio.evaluate((el) => (el.readyState >= 1 ? null : new Promise((resolve) => el.addEventListener('loadedmetadata', resolve, { once: true }))));
      // An encoded file plays decoded: the player has the WAV of the XA file made.
      const heard = Buffer.from(
        await audio.evaluate(async (el) => {
          const blob = await (await fetch(el.src)).blob();
          const reader = new FileReader();
          await new Promise((resolve) => reader.addEventListener('load', resolve) || reader.readAsDataURL(blob));
          return reader.result.split(',')[1];
        }),
        'base64',
      );
      const made = path.join(scratch, output);
      if (input.endsWith('.wav')) {
        fs.writeFileSync(made, nativeXa(batch, input).xa);
        assert.ok(heard.equals(nativeWav(scratch, output).wav), `${input}: the player does not have the decoded XA file`);
      } else assert.ok(heard.equals(nativeWav(batch, input).wav), `${input}: the player does not have the WAV`);
      const duration = await audio.evaluate((el) => el.duration);
      const seconds = (heard.length - 44) / (2 * heard.readUInt16LE(22)) / heard.readUInt32LE(24);
      assert.ok(Math.abs(duration - seconds) < 0.05, `${input}: ${duration} s, not ${seconds} s`);

      const canvas = row.locator('canvas');
      const inked = await canvas.evaluate((el) => {
        const pixels = el.getContext('2d').getImageData(0, 0, el.width, el.height).data;
        let count = 0;
        for (let i = 3; i < pixels.length; i += 4) if (pixels[i]) count++;
        return count / (el.width * el.height);
      });
      assert.ok(inked > 0.05, `${input}: the picture is blank (${inked})`);

      await audio.evaluate((el) => el.play());
      await page.waitForFunction((el) => el.currentTime > 0.2, await audio.elementHandle(), { timeout: 10_000 });
      await audio.evaluate((el) => el.pause());
      const box = await canvas.boundingBox();
      await canvas.click({ position: { x: box.width * 0.75, y: box.height / 2 } });
      await page.waitForFunction((el) => !el.seeking, await audio.elementHandle());
      const at = await audio.evaluate((el) => el.currentTime / el.duration);
      assert.ok(Math.abs(at - 0.75) < 0.02, `${input}: the click moved the player to ${at}`);
    }
    await shot(page, 'desktop-players');
  });

  test('each WAV downloads alone under its own name', async () => {
    const row = page.locator('.file', { hasText: 'Chœur' });
    const [download] = await Promise.all([page.waitForEvent('download'), row.locator('.download').click()]);
    assert.equal(download.suggestedFilename(), 'Chœur à l’église — 音楽.wav');
    const saved = path.join(scratch, 'alone.wav');
    await download.saveAs(saved);
    assert.ok(fs.readFileSync(saved).equals(nativeWav(batch, 'Chœur à l’église — 音楽.xa').wav));
  });

  test('Details shows what --info shows', async () => {
    for (const name of ['tone.xa', 'cut.xa', 'broken.xa', 'Chœur à l’église — 音楽.xa', 'short.xa']) {
      const row = page.locator('.file', { has: page.locator('.file-name', { hasText: name }) }).first();
      await row.locator('.details').click();
      const info = row.locator('.file-info');
      await page.waitForFunction((el) => el.textContent && el.textContent !== 'Reading…', await info.elementHandle());
      const run = native(['--info', name], batch);
      const expected = run.stdout.length ? run.stdout.toString() : run.stderr.toString().replace(/^korvane-convert: /, '').trim();
      assert.equal(await info.textContent(), expected, name);
    }
    await shot(page, 'desktop-details');
  });

  test('the clamp option decodes every XA file again, as --clamp does; best quality encodes the WAV files again, as --best does', async () => {
    const differs = decoded.filter((xa) => !nativeWav(batch, xa, true).wav.equals(nativeWav(batch, xa).wav));
    assert.ok(differs.length > 0, 'no file in the batch has samples that clamping changes');
    const better = encoded.filter((wav) => !nativeXa(batch, wav, true).xa.equals(nativeXa(batch, wav).xa));
    assert.ok(better.length > 0, 'no file in the batch encodes otherwise with --best');
    await page.check('#clamp');
    await page.check('#best');
    await waitForBatch(page);
    const entries = unzip((await downloadAll(page)).file);
    for (const xa of decoded)
      assert.ok(entries.get(outputName(xa)).bytes.equals(nativeWav(batch, xa, true).wav), `${xa} differs from --clamp's`);
    for (const wav of encoded)
      assert.ok(entries.get(outputName(wav)).bytes.equals(nativeXa(batch, wav, true).xa), `${wav} differs from --best's`);
    await page.uncheck('#clamp');
    await page.uncheck('#best');
    await waitForBatch(page);
  });

  test('is used with the keyboard alone: Tab reaches the pickers, the option and the buttons', async () => {
    await page.click('h1'); // from the top of the page
    const reached = [];
    for (let i = 0; i < 9; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim() || document.activeElement.tagName));
    }
    // "Stop all" has nothing to stop: it is skipped. The row's player follows its buttons.
    assert.deepEqual(reached, ['pick-files', 'pick-folder', 'clamp', 'best', 'download-all', 'clear', 'Download WAV', 'Details', 'AUDIO']);
    await page.keyboard.press('Shift+Tab');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab'); // back to "Download all"
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.match(download.suggestedFilename(), /\.zip$/);
    await page.keyboard.press('Tab');
    await shot(page, 'desktop-keyboard');
  });

  test('a file changed on disk after it was picked gives a read error naming it, and the page goes on', async () => {
    const name = 'changing.xa';
    fs.copyFileSync(path.join(batch, 'tone.xa'), path.join(batch, name));
    await page.setInputFiles('#pick-files', path.join(batch, name));
    await waitForBatch(page);
    fs.appendFileSync(path.join(batch, name), Buffer.alloc(1000, 0));
    const row = page.locator('.file', { has: page.locator('.file-name', { hasText: name }) });
    await row.locator('.details').click();
    const info = row.locator('.file-info');
    await page.waitForFunction((el) => el.textContent !== 'Reading…', await info.elementHandle());
    assert.match(await info.textContent(), new RegExp(`I/O error was reported while accessing ${name}`));
    await page.check('#clamp'); // every file converted again, this one too
    await waitForBatch(page);
    const status = await row.locator('.file-status').textContent();
    assert.match(status, new RegExp(`^Failed: .*${name}`));
    assert.equal(await page.locator('.file[data-state="converted"]').count(), converted.length, 'the others convert as before');
    await page.uncheck('#clamp');
    await waitForBatch(page);
    // Picked again, it is listed once and converted as it is now.
    await page.setInputFiles('#pick-files', path.join(batch, name));
    await waitForBatch(page);
    assert.equal(await page.locator('.file', { has: page.locator('.file-name', { hasText: name }) }).count(), 1);
    const [download] = await Promise.all([page.waitForEvent('download'), row.locator('.download').click()]);
    const saved = path.join(scratch, 'changed.wav');
    await download.saveAs(saved);
    assert.ok(fs.readFileSync(saved).equals(nativeWav(batch, name).wav));
  });

  test('the page asks for nothing beyond its own folder', () => {
    const foreign = opened.requests.filter((url) => !url.startsWith(server.url) && !url.startsWith('blob:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(opened.errors, []);
  });
});

describe('at phone width', () => {
  for (const scheme of ['dark', 'light']) {
    test(`fits the screen before and after a batch, in ${scheme} mode`, async () => {
      const { page, context } = await openPage(PHONE, scheme);
      await shot(page, `phone-${scheme}-before`);
      // Once loaded, it needs no network.
      await context.setOffline(true);
      await page.setInputFiles('#pick-folder', path.join(batch, 'documents'));
      assert.match(await page.textContent('#summary'), /^No XA or WAV files there/);
      await page.setInputFiles('#pick-files', ['tone.xa', 'broken.xa', 'Chœur à l’église — 音楽.xa', 'tone.wav'].map((n) => path.join(batch, n)));
      await waitForBatch(page);
      await page.locator('.file', { hasText: 'tone.xa' }).first().locator('.details').click();
      await page.waitForFunction(() => [...document.querySelectorAll('.file-info')].some((el) => el.textContent.includes('channels:')));
      await shot(page, `phone-${scheme}-after`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
      await context.close();
    });
  }
});

describe('without a network', () => {
  test('opens again and converts, once it was opened with one', async () => {
    const { page, context } = await openPage(DESKTOP);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await context.setOffline(true);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"][data-stored]');
    await page.setInputFiles('#pick-files', path.join(batch, 'tone.xa'));
    await waitForBatch(page);
    const { file } = await downloadAll(page);
    assert.ok(unzip(file).get('tone.wav').bytes.equals(nativeWav(batch, 'tone.xa').wav));
    await context.close();
  });
});

describe('a 100 MB file', () => {
  test('converts to korvane-convert\'s bytes while the page keeps answering', async () => {
    const big = path.join(scratch, 'big.xa');
    randomXa(big, 100_000_000, 2, 5);
    const { page, context } = await openPage(DESKTOP);
    // Tasks longer than 50 ms on the page's thread, as the browser counts them.
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration))).observe({
        type: 'longtask',
      });
    });
    const started = Date.now();
    await page.setInputFiles('#pick-files', big);
    await page.waitForSelector('.file[data-state="converting"]');

    // While it converts, keys move the focus, each within a fraction of a second.
    // Pressing starts at once, so that a fast machine still has time for several.
    let answers = 0;
    let pictured = false;
    while (await page.$('.file[data-state="converting"]')) {
      if (!pictured && (await page.evaluate(() => document.querySelector('.file-progress').value > 0.2))) {
        await shot(page, 'desktop-during');
        // Drawing the screenshot is a long task of its own: count from here.
        await page.evaluate(() => (window.longTasks.length = 0));
        pictured = true;
      }
      const before = await page.evaluate(() => document.activeElement?.outerHTML);
      const pressed = Date.now();
      await page.keyboard.press('Tab');
      const after = await page.evaluate(() => document.activeElement?.outerHTML);
      assert.ok(Date.now() - pressed < 1000, 'a key press took a second to be answered');
      if (after !== before) answers++;
      await page.waitForTimeout(50);
    }
    const seconds = (Date.now() - started) / 1000;
    assert.ok(answers >= 3, `the page answered ${answers} key presses while it converted`);
    await waitForBatch(page);
    const longest = Math.max(0, ...(await page.evaluate(() => window.longTasks)));
    assert.ok(longest < 250, `the page's thread was busy for ${longest} ms at a stretch`);
    console.log(`# 100 MB in the page: ${seconds.toFixed(1)} s; ${answers} key presses answered; longest task on the page's thread: ${longest} ms`);

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.download').click()]);
    const saved = path.join(scratch, 'big.wav');
    await download.saveAs(saved);
    const hash = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');
    const reference = path.join(scratch, 'big-native.wav');
    execFileSync(NATIVE, [big, reference], { stdio: 'ignore' });
    assert.equal(hash(saved), hash(reference));
    await context.close();
  });
});

// The names of the files the page keeps in its private storage, by folder.
async function stored(page) {
  return page.evaluate(async () => {
    const found = {};
    try {
      const top = await (await navigator.storage.getDirectory()).getDirectoryHandle('korvane');
      for await (const [name, folder] of top.entries()) {
        found[name] = [];
        for await (const file of folder.keys()) found[name].push(file);
      }
    } catch {}
    return found;
  });
}

const fileNames = (folders) => Object.values(folders).flat();

describe('stopping', () => {
  let big;
  before(() => {
    big = path.join(scratch, 'cancel-100MB.xa');
    randomXa(big, 100_000_000, 2, 9);
  });

  test('Cancel stops the running file, deletes its part, and the next file converts', async () => {
    const { page, context } = await openPage(DESKTOP);
    await page.setInputFiles('#pick-files', [big, path.join(batch, 'tone.xa')]);
    await page.waitForFunction(() => document.querySelector('.file-progress').value > 0.1);
    const row = page.locator('.file').first();
    assert.ok(fileNames(await stored(page)).length > 0, 'the output is written to the private storage');
    await row.locator('.cancel').click();
    await waitForBatch(page);
    assert.equal(await row.getAttribute('data-state'), 'cancelled');
    assert.equal(await row.locator('.file-status').textContent(), 'Cancelled');
    assert.equal(await row.locator('.download').isHidden(), true, 'nothing half-made is offered');
    assert.equal(await row.locator('.file-player').isHidden(), true);
    assert.equal(await page.textContent('#summary'), '1 converted, 0 failed, 1 cancelled');
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.file').nth(1).locator('.download').click()]);
    const saved = path.join(scratch, 'after-cancel.wav');
    await download.saveAs(saved);
    assert.ok(fs.readFileSync(saved).equals(nativeWav(batch, 'tone.xa').wav));
    await noFilesLeftOf(page, 'f1-');
    await shot(page, 'desktop-cancelled');
    await context.close();
  });

  test('Stop all stops the running file and clears what waits', async () => {
    const { page, context } = await openPage(DESKTOP);
    await page.setInputFiles('#pick-files', [big, path.join(batch, 'tone.xa'), path.join(batch, 'whole.xa')]);
    await page.waitForFunction(() => document.querySelector('.file-progress').value > 0.05);
    await page.click('#stop-all');
    await waitForBatch(page);
    assert.deepEqual(await rows(page), [{ name: 'cancel-100MB.xa', state: 'cancelled', status: 'Cancelled' }]);
    assert.equal(await page.isDisabled('#stop-all'), true);
    // The fresh worker converts what comes next.
    await page.setInputFiles('#pick-files', path.join(batch, 'tone.xa'));
    await waitForBatch(page);
    assert.equal(await page.locator('.file[data-state="converted"]').count(), 1);
    await context.close();
  });
});

describe('the private storage', () => {
  test('Clear deletes the files; a visit deletes what closed visits left, not what an open one uses', async () => {
    const { page, context } = await openPage(DESKTOP);
    await page.evaluate(async () => {
      const top = await (await navigator.storage.getDirectory()).getDirectoryHandle('korvane', { create: true });
      const old = await top.getDirectoryHandle('visit-closed-long-ago', { create: true });
      await old.getFileHandle('f1-1.out', { create: true });
    });
    await page.setInputFiles('#pick-files', ['tone.xa', 'tone.wav'].map((n) => path.join(batch, n)));
    await waitForBatch(page);
    const [ours] = Object.entries(await stored(page)).filter(([, files]) => files.length === 3);
    assert.ok(ours, 'a WAV, an XA file and its decoded sound are stored');

    // A second tab of the page starts: the first one's files stay, the closed visit's go.
    const other = await context.newPage();
    await other.goto(server.url);
    await other.waitForSelector('body[data-ready="true"]');
    await other.waitForFunction(async () => {
      const top = await (await navigator.storage.getDirectory()).getDirectoryHandle('korvane');
      for await (const name of top.keys()) if (name === 'visit-closed-long-ago') return false;
      return true;
    });
    assert.deepEqual((await stored(page))[ours[0]].sort(), ours[1].sort());
    await other.close();

    await page.click('#clear');
    await page.waitForFunction(async () => {
      const top = await (await navigator.storage.getDirectory()).getDirectoryHandle('korvane');
      for await (const folder of top.values()) for await (const _ of folder.keys()) return false;
      return true;
    });
    await context.close();
  });

  for (const isolated of [false, true]) {
    test(`a file that outgrows the storage fails with the reason, leaves no part, and the next converts${isolated ? ' (helpers writing)' : ''}`, async () => {
      const { page, context } = await openPage(
        DESKTOP,
        'light',
        (source) =>
          // The storage of a private window: no file grows past 2 MB.
          `{ const write = FileSystemSyncAccessHandle.prototype.write;
             FileSystemSyncAccessHandle.prototype.write = function (bytes, options) {
               if (options.at + bytes.byteLength > 2e6) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
               return write.call(this, bytes, options);
             }; }\n${source}`,
        isolated,
      );
      await page.setInputFiles('#pick-files', ['whole.xa', 'Chœur à l’église — 音楽.xa'].map((n) => path.join(batch, n)));
      await waitForBatch(page);
      const [full, next] = await rows(page);
      assert.equal(full.state, 'failed');
      assert.match(full.status, /^Failed: the browser's storage for this page is full/);
      assert.equal(next.state, 'converted');
      await noFilesLeftOf(page, 'f1-');
      await context.close();
    });
  }

  test('a file the writer cannot open fails with the reason, and the next converts (helpers writing)', async () => {
    const { page, context } = await openPage(
      DESKTOP,
      'light',
      (source) =>
        // Only the writer's first file is refused, as a file another tab holds would be.
        source.includes('function write(ring')
          ? `{ const open = FileSystemFileHandle.prototype.createSyncAccessHandle; let refused = false;
               FileSystemFileHandle.prototype.createSyncAccessHandle = function () {
                 if (refused) return open.call(this);
                 refused = true;
                 return Promise.reject(new DOMException('The file is held elsewhere.', 'NoModificationAllowedError'));
               }; }\n${source}`
          : source,
      true,
    );
    // More output than the writer's ring holds: the conversion has to be stopped.
    const large = path.join(scratch, 'unwritable-5MB.xa');
    randomXa(large, 5_000_000, 2, 14);
    await page.setInputFiles('#pick-files', [large, path.join(batch, 'tone.xa')]);
    await waitForBatch(page);
    const [refused, next] = await rows(page);
    assert.equal(refused.state, 'failed');
    assert.equal(refused.status, 'Failed: The file is held elsewhere.');
    assert.equal(next.state, 'converted');
    await noFilesLeftOf(page, 'f1-');
    await context.close();
  });

  test('a browser without synchronous handles keeps the outputs in memory, the same bytes', async () => {
    const { page, context } = await openPage(DESKTOP, 'light', (source) =>
      `delete FileSystemFileHandle.prototype.createSyncAccessHandle;\n${source}`,
    );
    assert.equal(await page.getAttribute('body', 'data-stored'), 'false');
    await page.setInputFiles('#pick-files', ['whole.xa', 'tone.wav'].map((n) => path.join(batch, n)));
    await waitForBatch(page);
    const entries = unzip((await downloadAll(page)).file);
    assert.ok(entries.get('whole.wav').bytes.equals(nativeWav(batch, 'whole.xa').wav));
    assert.ok(entries.get('tone.xa').bytes.equals(nativeXa(batch, 'tone.wav').xa));
    assert.deepEqual(fileNames(await stored(page)), []);
    await context.close();
  });
});

describe('isolated by its service worker, with helpers reading and writing', () => {
  test('converts to the same bytes, fails with the same words, and cancels', async () => {
    const { page, context } = await openPage(DESKTOP, 'dark', null, true);
    const inputs = ['whole.xa', 'cut.xa', 'broken.xa', 'tone.wav', 'odd.wav'];
    await page.setInputFiles('#pick-files', inputs.map((n) => path.join(batch, n)));
    await waitForBatch(page);
    const listed = await rows(page);
    assert.deepEqual(listed.map((r) => r.state), ['converted', 'converted', 'failed', 'converted', 'failed']);
    assert.equal(listed[2].status, `Failed: ${nativeWav(batch, 'broken.xa').message}`);
    assert.equal(listed[4].status, `Failed: ${nativeXa(batch, 'odd.wav').message}`);
    const entries = unzip((await downloadAll(page)).file);
    for (const xa of ['whole.xa', 'cut.xa']) assert.ok(entries.get(xa.replace('.xa', '.wav')).bytes.equals(nativeWav(batch, xa).wav), xa);
    assert.ok(entries.get('tone.xa').bytes.equals(nativeXa(batch, 'tone.wav').xa));
    await shot(page, 'desktop-dark-players');

    const big = path.join(scratch, 'isolated-100MB.xa');
    randomXa(big, 100_000_000, 2, 10);
    await page.click('#clear');
    await page.setInputFiles('#pick-files', [big, path.join(batch, 'tone.xa')]);
    await page.waitForFunction(() => document.querySelector('.file-progress').value > 0.1);
    await page.locator('.file').first().locator('.cancel').click();
    await waitForBatch(page);
    assert.deepEqual((await rows(page)).map((r) => r.state), ['cancelled', 'converted']);
    assert.equal(await page.getAttribute('body', 'data-shared'), 'true');
    await noFilesLeftOf(page, 'f1-');
    await context.close();
  });
});

describe('served with the isolation headers by its host', () => {
  test('has shared memory from the first visit, and converts to the same bytes', async () => {
    const host = await serve(path.join(BUILD, 'site'), { isolating: true });
    after(() => host.close());
    // No service worker: the isolation is the host's alone.
    const context = await browser.newContext({ viewport: DESKTOP, serviceWorkers: 'block', acceptDownloads: true });
    const page = await context.newPage();
    await openReady(page, host.url);
    assert.equal(await page.getAttribute('body', 'data-shared'), 'true');
    await page.setInputFiles('#pick-files', path.join(batch, 'whole.xa'));
    await waitForBatch(page);
    const entries = unzip((await downloadAll(page)).file);
    assert.ok(entries.get('whole.wav').bytes.equals(nativeWav(batch, 'whole.xa').wav));
    await context.close();
  });
});

describe('its WebAssembly served badly', () => {
  const cases = [
    {
      name: 'with another type than application/wasm, converts all the same',
      async serve(route) {
        const response = await route.fetch();
        await route.fulfill({ response, headers: { ...response.headers(), 'content-type': 'application/octet-stream' } });
      },
      converts: true,
    },
    { name: 'not at all, says why', serve: (route) => route.fulfill({ status: 404, body: 'not here' }), converts: false },
  ];
  for (const { name, serve: serveWasm, converts } of cases) {
    test(name, async () => {
      const context = await browser.newContext({ viewport: DESKTOP, serviceWorkers: 'block' });
      await context.route(/\/korvane\.wasm$/, serveWasm);
      const page = await context.newPage();
      await page.goto(server.url);
      if (converts) {
        await page.waitForSelector('body[data-ready="true"][data-stored]');
        await page.setInputFiles('#pick-files', path.join(batch, 'tone.xa'));
        await waitForBatch(page);
        assert.deepEqual((await rows(page)).map((r) => r.state), ['converted']);
      } else {
        await page.waitForFunction(() => document.querySelector('#summary').textContent.startsWith('The converter cannot run'));
        assert.match(await page.textContent('#summary'), /korvane\.wasm could not be loaded \(404/);
      }
      await context.close();
    });
  }
});

describe('isolated, but without its helpers', () => {
  test('converts in the one worker when the helpers cannot start', async () => {
    const { page, context } = await openPage(DESKTOP, 'light', (source) =>
      source.includes('function write(ring') ? `throw new Error('no helper here');\n${source}` : source,
    );
    await loadAgainIsolated(page);
    assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
    assert.equal(await page.getAttribute('body', 'data-shared'), 'false');
    await page.setInputFiles('#pick-files', path.join(batch, 'whole.xa'));
    await waitForBatch(page);
    const entries = unzip((await downloadAll(page)).file);
    assert.ok(entries.get('whole.wav').bytes.equals(nativeWav(batch, 'whole.xa').wav));
    await context.close();
  });
});

describe('a zip of more than 65534 files', () => {
  test('made by the page, is read by unzip and by Python', async () => {
    const { page, context } = await openPage(DESKTOP);
    const count = 70_000;
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(async (count) => {
        const { makeZip } = await import('./zip.js');
        // Empty files: the CRC of nothing is 0.
        const files = Array.from({ length: count }, (_, i) => ({ name: `many/${i}.wav`, blob: new Blob([]), crc: 0 }));
        const link = document.createElement('a');
        link.href = URL.createObjectURL(makeZip(files));
        link.download = 'many.zip';
        link.click();
      }, count),
    ]);
    const file = path.join(scratch, 'many.zip');
    await download.saveAs(file);
    execFileSync('unzip', ['-tq', file]);
    const names = JSON.parse(
      execFileSync('python3', ['-c', 'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', file], {
        maxBuffer: 64 << 20,
      }).toString(),
    );
    assert.equal(names.length, count);
    assert.equal(names[count - 1], `many/${count - 1}.wav`);
    await context.close();
  });
});
