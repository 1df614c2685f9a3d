// Keeps a copy of the page's files so that it opens without a network too.
// Every request still goes to the network first, so that a page updated on
// its host is seen at once; the copy answers only when the network does not.
//
// It also isolates the page from other origins, which a plain static host
// does not: with the two headers below on what it serves, the page gets
// shared memory, and its worker converts while helpers read and write.
// From the second visit on, then; the page works without it too.
const CACHE = 'korvane-page';
const FILES = ['./', 'style.css', 'boot.js', 'app.js', 'storage.js', 'waveform.js', 'zip.js', 'worker.js', 'files.js', 'ring.js', 'helper.js',
  'korvane.js', 'korvane.wasm', 'korvane.ico'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)));
  self.skipWaiting();
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

function isolated(response) {
  if (!response.ok) return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(
    fetch(request).then(
      (response) => {
        if (response.ok) {
          const copy = response.clone();
          event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
        }
        return isolated(response);
      },
      () => caches.match(request, { ignoreSearch: true }).then((kept) => (kept ? isolated(kept) : Response.error())),
    ),
  );
});
