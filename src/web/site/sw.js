// SPDX-License-Identifier: Apache-2.0
// Lets the page open without a network once it has been loaded: the site's
// files are kept in a cache. Online, every request goes to the network first,
// so a new build is used at once and refreshes the cache; offline, the cached
// copy answers.
const cacheName = 'velmvovovav-site';
const files = ['./', 'index.html', 'app.js', 'style.css', 'velm.js', 'velm.wasm', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      const cached = await cache.match(request, { ignoreSearch: true });
      if (cached) return cached;
      throw error;
    }
  })());
});
