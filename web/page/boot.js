// Starts the converting worker while the page's modules are still on their
// way: loading the conversion's code is what the page waits for before it
// converts, and a classic script in the head runs a round trip or two before
// the modules do. app.js takes the worker over, with what it said meanwhile.
'use strict';
self.korvaneEarlyWorker = (() => {
  try {
    const worker = new Worker('worker.js');
    const said = [];
    worker.onmessage = (event) => said.push(event);
    return { worker, said };
  } catch {
    return null; // opened from a file: app.js says why there is no converter
  }
})();
