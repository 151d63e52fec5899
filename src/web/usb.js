// SPDX-License-Identifier: Apache-2.0
// The JavaScript half of the WebUSB backend (WebUsbBackend.cpp): the
// USBDevice objects, by number, and transfers that map the browser's outcomes
// onto the backend's statuses (0 ok, 1 timeout, 2 device gone, 3 error).
Module.velmUsb = (() => {
  const ids = new WeakMap();
  const devices = new Map(); // number -> USBDevice, for the page's life
  const handles = new Map(); // number -> {device, pendingIn, shared}
  // A USBDevice is one object however often the page opens it: handles on it
  // share it, so it closes with its last handle, and an interface belongs to
  // the handle that claimed it (another handle finds it busy, as another
  // program's claim is).
  const shared = new Map(); // USBDevice -> {opens, claims: Map(interface -> handle number)}
  let listed = [];
  let nextId = 1;
  let nextHandle = 1;

  const bus = () => Module.usb || (typeof navigator !== 'undefined' ? navigator.usb : undefined);
  const gone = (e) => e && e.name === 'NotFoundError';

  // A transfer against its deadline (Date.now(): a deadline needs no finer
  // clock, and performance.now() costs more). The core waits for one
  // transfer at a time (it is suspended in it; an exchange waits for its OUT,
  // then its IN), so one deadline is watched at a time. One shared timer
  // serves them: it is armed for the deadline and moved only when a nearer
  // one comes, so a transfer that settles in time costs no timer of its own
  // (a timer set and cleared per transfer cost more than the transfer itself).
  const LATE = { late: true };
  class Failure { constructor(error) { this.error = error; } }
  let watched = null; // {deadline, done}
  let alarm = null;
  let alarmAt = Infinity;
  function armFor(deadline) {
    if (alarm !== null && alarmAt <= deadline) return;
    if (alarm !== null) clearTimeout(alarm);
    alarmAt = deadline;
    alarm = setTimeout(ring, Math.max(0, deadline - Date.now()));
  }
  function ring() {
    alarm = null;
    alarmAt = Infinity;
    const entry = watched;
    if (entry === null) return;
    if (entry.deadline <= Date.now()) {
      watched = null;
      entry.done(LATE);
    } else {
      armFor(entry.deadline);
    }
  }
  // Calls `done` with the transfer's result, a Failure, or LATE once its
  // deadline has passed; a timeout of 0 waits for ever.
  function wait(promise, timeout, done) {
    if (!timeout) {
      promise.then(done, (error) => done(new Failure(error)));
      return;
    }
    const entry = { deadline: Date.now() + timeout, done };
    watched = entry;
    armFor(entry.deadline);
    promise.then((value) => { if (watched === entry) { watched = null; done(value); } },
      (error) => { if (watched === entry) { watched = null; done(new Failure(error)); } });
  }

  function failed(error) { return gone(error) ? 2 : 3; }

  // An IN transfer that timed out stays submitted; its packets belong to the
  // next IN on that handle, as they would wait in the device's buffer.
  function startIn(handle, endpoint, length) {
    if (!handle.pendingIn) {
      handle.pendingIn = handle.device.transferIn(endpoint & 0x7f, Math.max(length, 64));
      handle.pendingIn.catch(() => {}); // its failure is read where it is awaited
    }
    return handle.pendingIn;
  }

  // An OUT's bytes go straight from the module's memory: the browser copies
  // them as the transfer is submitted.
  function startOut(handle, endpoint, pointer, length) {
    return handle.device.transferOut(endpoint & 0x7f, HEAPU8.subarray(pointer, pointer + length));
  }

  // Each writes the status and the count moved at `at` (two ints) and
  // returns the status.
  function endIn(handle, outcome, pointer, length, at) {
    let status = 0;
    let count = 0;
    if (outcome === LATE) {
      status = 1;
    } else {
      handle.pendingIn = null;
      if (outcome instanceof Failure) {
        status = failed(outcome.error);
      } else {
        const view = outcome.data;
        const data = view ? new Uint8Array(view.buffer, view.byteOffset, view.byteLength) : new Uint8Array(0);
        if (outcome.status === 'stall' || outcome.status === 'babble' || data.length > length) {
          // Only the whole packets before the one that did not fit arrive;
          // the device stalls that one, as libusb reports it.
          count = Math.min(data.length, length) - (Math.min(data.length, length) % 64);
          HEAPU8.set(data.subarray(0, count), pointer);
          status = 3;
        } else {
          HEAPU8.set(data, pointer);
          count = data.length;
        }
      }
    }
    HEAP32[at >> 2] = status;
    HEAP32[(at >> 2) + 1] = count;
    return status;
  }

  function endOut(outcome, at) {
    let status = 0;
    let count = 0;
    if (outcome === LATE) status = 1;
    else if (outcome instanceof Failure) status = failed(outcome.error);
    else {
      status = outcome.status === 'ok' ? 0 : 3;
      count = outcome.bytesWritten || 0;
    }
    HEAP32[at >> 2] = status;
    HEAP32[(at >> 2) + 1] = count;
    return status;
  }

  return {
    async list() {
      const usb = bus();
      if (!usb) return -1;
      let all;
      try { all = await usb.getDevices(); } catch (e) { return -1; }
      listed = all.map((device) => {
        if (!ids.has(device)) {
          ids.set(device, nextId);
          devices.set(nextId, device);
          nextId += 1;
        }
        return ids.get(device);
      });
      return listed.length;
    },
    listedId(position) { return listed[position]; },
    device(id) { return devices.get(id); },
    // The number of a USBDevice the page holds (listing it if new).
    idOf(device) { return ids.get(device) || 0; },
    async open(id) {
      const device = devices.get(id);
      if (!device) return -5;
      try {
        await device.open();
        if (device.configuration === null) await device.selectConfiguration(1);
      } catch (e) {
        if (gone(e)) return -1;
        if (e && e.name === 'SecurityError') return -2;
        if (e && (e.name === 'InvalidStateError' || e.name === 'NetworkError')) return -3;
        return -5;
      }
      const handle = nextHandle;
      nextHandle += 1;
      if (!shared.has(device)) shared.set(device, { opens: 0, claims: new Map() });
      const state = shared.get(device);
      state.opens += 1;
      handles.set(handle, { device, pendingIn: null, shared: state });
      return handle;
    },
    async claim(number, iface) {
      const handle = handles.get(number);
      const holder = handle.shared.claims.get(iface);
      if (holder !== undefined && holder !== number) return -6;
      try {
        await handle.device.claimInterface(iface);
        handle.shared.claims.set(iface, number);
        return 0;
      } catch (e) {
        if (gone(e)) return handle.device.opened ? -5 : -4;
        if (e && e.name === 'NetworkError') return -6;
        return -1;
      }
    },
    async release(number, iface) {
      const handle = handles.get(number);
      if (handle.shared.claims.get(iface) !== number) return; // not this handle's
      handle.shared.claims.delete(iface);
      try { await handle.device.releaseInterface(iface); } catch (e) { /* gone */ }
    },
    // As closing a file does: its claims end with it.
    async close(number) {
      const handle = handles.get(number);
      handles.delete(number);
      if (!handle) return;
      const state = handle.shared;
      state.opens -= 1;
      for (const iface of [...state.claims.keys()]) {
        if (state.claims.get(iface) !== number) continue;
        state.claims.delete(iface);
        if (state.opens > 0) {
          try { await handle.device.releaseInterface(iface); } catch (e) { /* gone */ }
        }
      }
      if (state.opens > 0) return;
      shared.delete(handle.device);
      try { await handle.device.close(); } catch (e) { /* gone */ }
    },
    // A transfer or an exchange suspends the core until `wakeUp` (no promise
    // of its own: the browser's settling calls straight back into the core).
    // `results` takes the status and the count moved.
    transfer(number, endpoint, pointer, length, timeout, results, wakeUp) {
      const handle = handles.get(number);
      if (endpoint & 0x80) {
        wait(startIn(handle, endpoint, length), timeout,
          (outcome) => wakeUp(endIn(handle, outcome, pointer, length, results)));
      } else {
        wait(startOut(handle, endpoint, pointer, length), timeout, (outcome) => wakeUp(endOut(outcome, results)));
      }
    },
    // The IN is submitted before the OUT, so the pair costs one round trip.
    // `results` takes the OUT's status and count, then the IN's.
    exchange(number, outEndpoint, outPointer, outLength, inEndpoint, inPointer, inLength, timeout, results, wakeUp) {
      const handle = handles.get(number);
      const started = timeout ? Date.now() : 0;
      startIn(handle, inEndpoint, inLength);
      wait(startOut(handle, outEndpoint, outPointer, outLength), timeout, (sent) => {
        endOut(sent, results);
        const left = timeout ? Math.max(1, timeout - (Date.now() - started)) : 0;
        wait(startIn(handle, inEndpoint, inLength), left, (got) => {
          endIn(handle, got, inPointer, inLength, results + 8);
          wakeUp(0);
        });
      });
    },
  };
})();
