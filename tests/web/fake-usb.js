// SPDX-License-Identifier: Apache-2.0
// A navigator.usb over the virtual chip (fakechip.js), installed before the
// page's scripts run. It behaves as WebUSB does: endpoint numbers without the
// direction bit, transfers that wait (an IN waits until the chip answers; it
// has no timeout of its own), NotFoundError once the device has left, new
// USBDevice objects after a re-enumeration, connect and disconnect events.
// window.velmFake lets a test look at and handle the chips. A benchmark sets
// window.velmFakeWaitMs high, so that a busy chip's held answer comes at once,
// and reads velmFake.stats: the transfers and the time spent in the chip.
// In Node (the backend's contract tests) there is no navigator: the bus is
// velmFake.usb, and createFakeChip must be set on globalThis first.
// window.velmFakeGranted = [] starts a page that no board was granted to:
// getDevices and the connect events show only boards granted since, one
// per requestDevice, as the browser's chooser grants them (by the chip's
// position, so a board keeps its grant when it re-enumerates).
(() => {
  const scope = typeof window === 'undefined' ? globalThis : window;
  const models = scope.velmFakeModels || [0x0413];
  const waitMs = scope.velmFakeWaitMs || 2;
  const stats = { transfers: 0, chipMs: 0 };
  const granted = Array.isArray(scope.velmFakeGranted) ? new Set(scope.velmFakeGranted) : null;
  const allowed = (device) => granted === null || granted.has(device.position);
  const gate = { after: null, held: [] };
  const NotFound = (text) => new DOMException(text, 'NotFoundError');
  // A task's turn (not a microtask's), through one channel: a new channel a
  // call costs more than the transfer itself.
  const turns = new MessageChannel();
  const waiting = [];
  turns.port1.onmessage = () => waiting.shift()();
  const yieldTask = () => new Promise((resolve) => { waiting.push(resolve); turns.port2.postMessage(0); });
  let chip = null;
  const devices = new Map(); // key -> FakeDevice
  let present = new Set();
  // Grows at each reset, so that no device of an earlier bus is taken for a new one.
  let generation = 0;
  let scratchPointer = 0;
  let scratchSize = 0;
  function scratch(size) {
    if (size > scratchSize) {
      if (scratchPointer) chip._free(scratchPointer);
      scratchSize = Math.max(size, 1024);
      scratchPointer = chip._malloc(scratchSize);
    }
    return scratchPointer;
  }
  const keyOf = (i) => `${generation}:${chip._fake_listed_key(i)}`;
  const positionOf = (i) => Math.floor(chip._fake_listed_key(i) / 1000000);

  class FakeDevice {
    constructor(key, productId, position) {
      this.key = key;
      this.position = position;
      this.vendorId = 0xffff;
      this.productId = productId;
      this.productName = 'Boot ROM';
      this.serialNumber = String(key);
      this.opened = false;
      this.configuration = null;
      this.handle = 0;
      this.listIndex = -1;
      this.aborted = 0;
      this.nudge = null;
    }
    async open() {
      if (!present.has(this.key)) throw NotFound('The device was disconnected.');
      if (this.opened) return;
      const handle = chip._fake_open(this.listIndex);
      if (handle <= 0) throw new DOMException('Access denied.', handle === -2 ? 'SecurityError' : 'NetworkError');
      this.handle = handle;
      this.opened = true;
      this.configuration = { configurationValue: 1 };
    }
    async selectConfiguration() { this.configuration = { configurationValue: 1 }; }
    async close() {
      if (!this.opened) return;
      chip._fake_close(this.handle);
      this.opened = false;
      this.aborted += 1;
    }
    async reset() { this.aborted += 1; }
    async claimInterface(number) {
      if (!this.opened) throw new DOMException('The device must be opened first.', 'InvalidStateError');
      const result = chip._fake_claim(this.handle, number);
      if (result === -4) throw NotFound('The device was disconnected.');
      if (result === -5) throw NotFound('The interface number provided is not supported.');
      if (result !== 0) throw new DOMException('Unable to claim interface.', 'NetworkError');
    }
    async releaseInterface(number) {
      if (this.opened) chip._fake_release(this.handle, number);
    }
    // Packets move as the chip takes or gives them; while it is busy the
    // transfer waits, letting the chip's own clock run. It settles as
    // WebUSB's transferOut or transferIn does.
    async transfer(endpoint, bytes, length) {
      if (!this.opened) throw new DOMException('The device must be opened first.', 'InvalidStateError');
      const round = this.aborted;
      stats.transfers += 1;
      // A test holds the job here, mid-way, to act on the bus meanwhile.
      if (gate.after !== null && stats.transfers > gate.after) {
        await new Promise((resolve) => { gate.held.push(resolve); });
      }
      const size = bytes ? bytes.length : length;
      // An IN looks at the chip a microtask late: the OUT of an exchange,
      // submitted in the same turn, has reached it by then.
      if (!bytes) await null;
      for (;;) {
        if (this.aborted !== round) throw new DOMException('The transfer was cancelled.', 'AbortError');
        if (!present.has(this.key)) throw NotFound('The device was disconnected.');
        // The chip's side of one step, in a buffer of the chip's memory that
        // every step uses in turn (nothing awaits while it is in use).
        const pointer = scratch(size + 4);
        if (bytes) chip.HEAPU8.set(bytes, pointer);
        const start = performance.now();
        const status = chip._fake_transfer(this.handle, endpoint, pointer, size, waitMs, pointer + size);
        stats.chipMs += performance.now() - start;
        const moved = chip.HEAP32[(pointer + size) >> 2];
        if (status === 2) { present.delete(this.key); throw NotFound('The device was disconnected.'); }
        if (status === 3) {
          return bytes ? { status: 'stall', bytesWritten: 0 } : { status: 'babble', data: new DataView(new ArrayBuffer(0)) };
        }
        if (status === 0 || moved > 0) {
          if (!bytes) return { status: 'ok', data: new DataView(chip.HEAPU8.slice(pointer, pointer + moved).buffer) };
          // An IN waiting for the chip's answer to this OUT gets it now.
          if (this.nudge) this.nudge();
          return { status: 'ok', bytesWritten: moved };
        }
        await new Promise((resolve) => {
          let woken = false;
          this.nudge = () => { this.nudge = null; woken = true; resolve(); };
          // The OUT of an exchange comes in this same turn and wakes it;
          // only an IN still waiting after that takes a task's turn (a
          // message a transfer cost more than the page's own work).
          queueMicrotask(() => { if (!woken) yieldTask().then(resolve); });
        });
      }
    }
    // The bytes are copied as the transfer is submitted, as the browser does.
    transferOut(endpointNumber, data) {
      const bytes = ArrayBuffer.isView(data)
        ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice()
        : new Uint8Array(data).slice();
      return this.transfer(endpointNumber & 0x7f, bytes, bytes.length);
    }
    transferIn(endpointNumber, length) {
      return this.transfer(0x80 | endpointNumber, null, length);
    }
  }

  const usb = new EventTarget();
  function fire(type, device) {
    if (!allowed(device)) return;
    const event = new Event(type);
    event.device = device;
    setTimeout(() => usb.dispatchEvent(event), 0);
  }
  // A device-list call on the bus: restarting chips leave or come back here.
  function relist() {
    const count = chip._fake_list();
    const now = new Set();
    for (let i = 0; i < count; i += 1) {
      const key = keyOf(i);
      now.add(key);
      if (!devices.has(key)) devices.set(key, new FakeDevice(key, chip._fake_listed_product(i), positionOf(i)));
      devices.get(key).listIndex = i;
    }
    for (const key of present) if (!now.has(key)) fire('disconnect', devices.get(key));
    for (const key of now) if (!present.has(key)) fire('connect', devices.get(key));
    present = now;
    return [...now].map((key) => devices.get(key));
  }
  const ready = createFakeChip().then((instance) => {
    chip = instance;
    for (const model of models) chip._fake_attach(model);
    present = new Set();
    const count = chip._fake_list();
    for (let i = 0; i < count; i += 1) {
      const key = keyOf(i);
      present.add(key);
      const device = new FakeDevice(key, chip._fake_listed_product(i), positionOf(i));
      device.listIndex = i;
      devices.set(key, device);
    }
  });
  usb.getDevices = async () => { await ready; return relist().filter(allowed); };
  // The chooser lists every board; the user picks the first not granted yet.
  usb.requestDevice = async () => {
    await ready;
    const listed = relist();
    const chosen = listed.find((device) => !allowed(device)) || listed[0];
    if (!chosen) throw new DOMException('No device selected.', 'NotFoundError');
    if (granted !== null) granted.add(chosen.position);
    return chosen;
  };
  if (typeof Navigator !== 'undefined') {
    Object.defineProperty(Navigator.prototype, 'usb', { get: () => usb, configurable: true });
  }

  scope.velmFake = {
    ready,
    stats,
    usb,
    // An empty bus: the chips, the devices and any held transfers are gone.
    reset() {
      this.release();
      chip._fake_reset();
      generation += 1;
      devices.clear();
      present = new Set();
      if (granted !== null) granted.clear();
    },
    // A chip plugged in; the bus tells of it as of any arrival.
    attach(model) { chip._fake_attach(model); relist(); },
    leaveAfterWrites(position, writes) { chip._fake_leave_after_writes(position, writes); },
    peek(position, address, length) {
      const pointer = chip._malloc(length);
      chip._fake_peek(position, address, length, pointer);
      const bytes = Array.from(chip.HEAPU8.subarray(pointer, pointer + length));
      chip._free(pointer);
      return bytes;
    },
    optionBytes(position) {
      const pointer = chip._malloc(64);
      const count = chip._fake_option_bytes(position, pointer, 64);
      const bytes = Array.from(chip.HEAPU8.subarray(pointer, pointer + count));
      chip._free(pointer);
      return bytes;
    },
    // Transfers after the next `count` wait until release().
    holdAfter(count) { gate.after = stats.transfers + count; },
    holding() { return gate.held.length > 0; },
    release() { gate.after = null; for (const resolve of gate.held.splice(0)) resolve(); },
    unplug(position) { chip._fake_unplug(position); relist(); },
    plug(position) { chip._fake_plug(position); relist(); },
    setReadProtected(position, on) { chip._fake_set_read_protected(position, on ? 1 : 0); },
    readProtected(position) { return chip._fake_read_protected(position) === 1; },
    lastGo(position) { return chip._fake_last_go(position); },
  };
})();
