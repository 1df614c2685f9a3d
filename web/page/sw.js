// Keeps a copy of the page's files so that it opens without a network too.
// Every request still goes to the network first, so that a page updated on
// its host is seen at once; the copy answers only when the network does not.
const CACHE = 'korvane-page';
const FILES = ['./', 'style.css', 'app.js', 'storage.js', 'waveform.js', 'zip.js', 'worker.js', 'korvane.js', 'korvane.wasm', 'korvane.ico'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)));
  self.skipWaiting();
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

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
        return response;
      },
      () => caches.match(request, { ignoreSearch: true }).then((kept) => kept || Response.error()),
    ),
  );
});
