// What the web tests share: the native converter to compare with, the XA
// files they feed in, and the page served as the README serves it.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = process.env.KORVANE_WEB_BUILD || path.join(ROOT, 'build/web');
export const NATIVE = process.env.KORVANE_CONVERT || path.join(ROOT, 'build/release/cli/korvane-convert');
export const XA_RANDOM = process.env.KORVANE_XA_RANDOM || path.join(ROOT, 'build/release/tools/korvane-xa-random');

// Runs the native korvane-convert in `cwd`: {status, stdout, stderr}, each a Buffer but the status.
export function native(args, cwd) {
  try {
    const stdout = execFileSync(NATIVE, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    return { status: 0, stdout, stderr: Buffer.alloc(0) };
  } catch (error) {
    if (error.status === undefined || error.status === null) throw error;
    return { status: error.status, stdout: error.stdout, stderr: error.stderr };
  }
}

// The WAV korvane-convert makes of `relative` (below `cwd`), or its message if it fails.
export function nativeWav(cwd, relative, clamp = false) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-native-')), 'out.wav');
  const run = native([...(clamp ? ['--clamp'] : []), relative, out], cwd);
  const wav = run.status === 0 ? fs.readFileSync(out) : null;
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  return { wav, message: run.stderr.toString().replace(/^korvane-convert: /, '').trim() };
}

// The XA file korvane-convert -e [--best] makes of `relative` (below `cwd`),
// with its --json record, or its message if it fails.
export function nativeXa(cwd, relative, best = false) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-native-')), 'out.xa');
  const run = native(['-e', '--json', ...(best ? ['--best'] : []), relative, out], cwd);
  const xa = run.status === 0 ? fs.readFileSync(out) : null;
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  const record = run.stdout.length ? JSON.parse(run.stdout.toString()) : null;
  return { xa, record, message: run.stderr.toString().replace(/^korvane-convert: /, '').trim() };
}

export function randomXa(file, bytes, channels = 2, seed = 1) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync(XA_RANDOM, [file, '--bytes', String(bytes), '--channels', String(channels), '--seed', String(seed)]);
}

// The files a batch is made of, below a fresh folder: valid files of one and
// two channels, a non-ASCII name, a file cut inside a block (its header is
// revised at the end), a file that stops at an invalid block header, one too
// short for a header, a folder whose tree the zip must keep, one to drop, and
// WAV files to encode.
export function makeBatch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-web-'));
  const put = (name, bytes) => {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  };
  put('tone.xa', fs.readFileSync(path.join(ROOT, 'samples/tone.xa')));
  randomXa(path.join(dir, 'Chœur à l’église — 音楽.xa'), 40000, 1, 7);
  randomXa(path.join(dir, 'whole.xa'), 3 * 1024 * 1024 + 100, 2, 3);
  const whole = fs.readFileSync(path.join(dir, 'whole.xa'));
  put('cut.xa', whole.subarray(0, 24 + 2 * 15 * 500 + 7));
  put('broken.xa', Buffer.concat([whole.subarray(0, 24 + 2 * 15 * 300), Buffer.alloc(400, 0x72)]));
  put('short.xa', whole.subarray(0, 10));
  randomXa(path.join(dir, 'music/bgm/intro.xa'), 20000, 2, 11);
  randomXa(path.join(dir, 'music/LOOP.XA'), 30000, 1, 12);
  put('music/notes.txt', 'not audio\n');
  put('documents/notes.txt', 'no audio in this folder\n');
  randomXa(path.join(dir, 'voices/act 1/line.xa'), 12000, 1, 13);
  put('voices/act 1/line.txt', 'what is said\n');
  // WAV files to encode: korvane-convert's own, one that says it is an XA
  // file by its name, one in a folder, and two it refuses.
  put('tone.wav', nativeWav(dir, 'tone.xa').wav);
  put('voices/act 1/reply.wav', nativeWav(dir, 'music/LOOP.XA').wav);
  put('named-xa.xa', nativeWav(dir, 'music/bgm/intro.xa').wav);
  put('odd.wav', Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4, 0xff), Buffer.from('WAVEjunk'), Buffer.alloc(40, 7)]));
  put('bare.wav', Buffer.from('RIFF\x04\x00\x00\x00WAVE', 'latin1'));
  return dir;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

const untilReady = (page) => page.waitForSelector('body[data-ready="true"][data-stored]');

// Opens the page at `url` in `page` and waits until it is ready to convert.
export async function openReady(page, url) {
  await page.goto(url);
  await untilReady(page);
}

// Loads the open page again once its service worker is in charge, which
// isolates it, and waits until it is ready to convert.
export async function loadAgainIsolated(page) {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await untilReady(page);
}

// The same server, sending the two headers that isolate the page from other origins.
const ISOLATING_SERVER = `
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header('Cross-Origin-Opener-Policy', 'same-origin')
        self.send_header('Cross-Origin-Embedder-Policy', 'require-corp')
        super().end_headers()
handler = functools.partial(Handler, directory=sys.argv[2])
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), handler).serve_forever()
`;

// The built page served by the README's command (or, `isolating`, with the
// isolation headers); resolves once it answers.
export async function serve(folder, { isolating = false } = {}) {
  const port = await freePort();
  const args = isolating
    ? ['-c', ISOLATING_SERVER, String(port), folder]
    : ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', folder];
  const server = spawn('python3', args, { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}/`;
  for (let tries = 0; ; tries++) {
    try {
      if ((await fetch(url)).ok) break;
    } catch (error) {
      if (tries > 100) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { url, close: () => server.kill() };
}
