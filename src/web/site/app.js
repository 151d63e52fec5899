// SPDX-License-Identifier: Apache-2.0
// The page: draws the main dialog and forwards its events to the dialog
// layer compiled to WebAssembly (velm.js). Every call into the module goes
// through one queue: a job suspended in an await must not be entered again,
// so a click that comes meanwhile waits for it and is never dropped.
(() => {
  'use strict';
  // Installed as an app, the page opens offline from the worker's cache.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
  if (!('usb' in navigator)) {
    document.getElementById('unsupported').hidden = false;
    return;
  }
  const $ = (id) => document.getElementById(id);
  const control = (id) => document.querySelector(`[data-control-id="${id}"]`);
  const settingKey = (name) => `VelmVovOvav/Settings/${name}`;
  let module = null;
  let tail = Promise.resolve();
  const jobControls = [1000, 1001, 1002, 1003, 1005, 1009, 1010, 1012, 1014, 1015, 1016, 1017];

  // The one queue: `name` is an exported function taking numbers.
  function call(name, ...args) {
    const run = tail.then(() => module.ccall(name, 'number', args.map(() => 'number'), args, { async: true }))
      .finally(flushLog);
    tail = run.catch((error) => console.error(name, error));
    return run;
  }

  // The dialog units of a dialog's font, as the desktop views compute them:
  // a horizontal unit is a quarter of the average width of the 52 Latin
  // letters (rounded as dialog templates assume), a vertical unit an eighth
  // of the font's height. Every control's place and size follow from them.
  const measure = document.createElement('canvas').getContext('2d');
  function applyUnits(root) {
    const style = getComputedStyle(root);
    measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const letters = measure.measureText('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz');
    const baseX = Math.max(1, Math.floor((Math.floor(Math.round(letters.width) / 26) + 1) / 2));
    const baseY = Math.max(1, Math.round(letters.fontBoundingBoxAscent) + Math.round(letters.fontBoundingBoxDescent));
    root.style.setProperty('--ux', `${baseX / 4}px`);
    root.style.setProperty('--uy', `${baseY / 8}px`);
  }

  // The dialog layer's texts for the small dialogs (captions, labels, buttons).
  let texts = {};

  // A modal dialog made from its template in index.html. `setup` wires it and
  // returns what closing it (Escape) answers; `finish` closes it with an answer.
  function templateDialog(name, setup) {
    return new Promise((resolve) => {
      const dialog = $(name).content.firstElementChild.cloneNode(true);
      for (const element of dialog.querySelectorAll('[data-text]')) element.textContent = texts[element.dataset.text];
      const finish = (value) => { dialog.close(); dialog.remove(); resolve(value); };
      const cancel = setup(dialog, finish);
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); finish(cancel); });
      document.body.appendChild(dialog);
      for (const client of dialog.querySelectorAll('.client, .message')) applyUnits(client);
      dialog.showModal();
      const first = dialog.querySelector('[autofocus]') || dialog.querySelector('input, select, button');
      if (first) first.focus();
    });
  }

  // The page's own dialog for what the desktop asks its system for (Save As).
  function question(title, build) {
    return new Promise((resolve) => {
      const dialog = document.createElement('dialog');
      dialog.innerHTML = '<div class="caption"><span></span></div><div class="body"></div>';
      dialog.querySelector('.caption span').textContent = title;
      const body = dialog.querySelector('.body');
      const finish = (value) => { dialog.close(); dialog.remove(); resolve(value); };
      const cancel = build(body, finish);
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); finish(cancel); });
      document.body.appendChild(dialog);
      dialog.showModal();
      const first = dialog.querySelector('[autofocus]') || dialog.querySelector('input, select, button');
      if (first) first.focus();
    });
  }

  function buttons(parent, list) {
    const row = document.createElement('div');
    row.className = 'buttons';
    for (const [text, id, action] of list) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.dataset.controlId = id;
      button.addEventListener('click', action);
      row.appendChild(button);
    }
    parent.appendChild(row);
    return row;
  }

  function field(parent, label, id, value) {
    const row = document.createElement('label');
    row.textContent = label;
    const input = document.createElement('input');
    input.dataset.controlId = id;
    input.value = value;
    row.appendChild(input);
    parent.appendChild(row);
    return input;
  }

  // Files the job wrote (an Upload) go to the browser as downloads, under
  // the names the job gave them.
  function handOverWrittenFiles() {
    const folder = '/out';
    for (const name of module.FS.readdir(folder)) {
      if (name === '.' || name === '..') continue;
      const path = `${folder}/${name}`;
      const bytes = module.FS.readFile(path);
      module.FS.unlink(path);
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }
  }

  // The bar's elements are the page's for its life: found once, not at
  // every move of a running job.
  const bar = {
    upper: 100, position: 0, caption: '', frame: 0, read: null,
    drawnFilled: null, drawnCaption: '', element: null, fill: null, spans: [],
  };
  function barElements() {
    bar.element = control(1011);
    bar.fill = bar.element.querySelector('.fill');
    bar.spans = [...bar.element.querySelectorAll('span')];
  }
  // Only what changed since the last drawing is written: a job moves the
  // bar and names the next address once a packet, far oftener than frames.
  function drawBar() {
    if (bar.frame) cancelAnimationFrame(bar.frame);
    bar.frame = 0;
    if (bar.read) {
      ({ upper: bar.upper, position: bar.position, caption: bar.caption } = bar.read());
      bar.read = null;
    }
    const filled = bar.upper > 0 ? Math.min(100, (100 * bar.position) / bar.upper) : 0;
    if (filled !== bar.drawnFilled) {
      bar.drawnFilled = filled;
      bar.fill.style.width = `${filled}%`;
      bar.element.style.setProperty('--filled', `${filled}%`);
      bar.element.setAttribute('aria-valuenow', String(Math.round(filled)));
    }
    if (bar.caption !== bar.drawnCaption) {
      bar.drawnCaption = bar.caption;
      for (const span of bar.spans) span.textContent = bar.caption;
      // A caption too long for the bar ends in "…"; the whole text is the tooltip.
      if (bar.caption) bar.element.title = bar.caption;
      else bar.element.removeAttribute('title');
    }
  }
  // The log's text not yet in its field, in order; the field is scrolled to
  // its end after the last piece appended while it followed its end.
  const log = { element: null, pending: [], followUpTo: 0, frame: 0 };
  function flushLog() {
    if (log.frame) cancelAnimationFrame(log.frame);
    log.frame = 0;
    if (!log.pending.length) return;
    const field = log.element;
    if (log.followUpTo) {
      field.value += log.pending.slice(0, log.followUpTo).join('');
      field.scrollTop = field.scrollHeight;
    }
    if (log.followUpTo < log.pending.length) field.value += log.pending.slice(log.followUpTo).join('');
    log.pending.length = 0;
    log.followUpTo = 0;
  }
  let focusNoted = null;
  // An image fills at most a few hundred KiB of flash; even an ELF file with
  // its debug information stays far below this. A larger file is refused
  // before it is read: a browser tab reading gigabytes stalls or dies.
  const largestImageFile = 256 * 1024 * 1024;
  function sizeText(bytes) {
    const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
    return unit === 0 ? `${value} bytes` : `${Number(value.toFixed(1))} ${units[unit]}`;
  }
  // The browser's reasons, in words; one it has no name for keeps its own.
  function unreadableCause(error) {
    if (error instanceof RangeError) return error.message;
    if (error && error.name === 'NotFoundError') return 'it was moved or removed after it was chosen';
    if (error && error.name === 'NotReadableError') {
      return 'it may not be read (its permissions), or it changed after it was chosen';
    }
    return String((error && error.message) || error);
  }
  let jobsEnded = 0;

  const view = {
    showDevices(entries, selected) {
      const list = control(1000);
      list.replaceChildren(...entries.map((text) => new Option(text)));
      list.selectedIndex = selected;
      // A page with no board says what to do, the first time above all.
      $('first-board').hidden = entries.length > 0;
    },
    showChoices(choices) {
      control(1010).checked = choices.program;
      control(1009).checked = choices.verify;
      control(1014).checked = choices.optionBytes;
      control(1012).checked = choices.runApp;
      for (const radio of document.querySelectorAll('input[name=erase]')) radio.checked = Number(radio.value) === choices.erase;
    },
    enableJobControls(enable) {
      for (const id of jobControls) control(id).disabled = !enable;
    },
    enableBoardRequest(enable) { $('add-board').disabled = !enable; },
    showImagePath(path) { control(1004).value = path.replace(/^\/in\//, ''); },
    // Appended text waits for the next frame (or the end of the call into
    // the core that wrote it): each append to the field lays it out again.
    appendLog(text, follow) {
      log.pending.push(text);
      if (follow) log.followUpTo = log.pending.length;
      if (!log.frame) log.frame = requestAnimationFrame(flushLog);
    },
    clearLog() {
      log.pending.length = 0;
      log.followUpTo = 0;
      log.element.value = '';
    },
    // A job moves the bar and changes its caption once a packet: the
    // changes are drawn once a frame, and at the job's end (jobEnded).
    // `read` gives the bar's latest state; the core calls again only once
    // it has been read.
    showProgress(read) {
      bar.read = read;
      if (!bar.frame) bar.frame = requestAnimationFrame(drawBar);
    },
    showProgressBackground(red, green, blue) {
      // Once a job has ended, its outcome colour fills the bar too, with the
      // caption black all over, as in the desktop views; the running colour
      // (235, 235, 235) brings the usual bar back.
      const { element } = bar;
      const colour = `rgb(${red}, ${green}, ${blue})`;
      const outcome = !(red === 235 && green === 235 && blue === 235);
      element.style.background = colour;
      element.classList.toggle('outcome', outcome);
      bar.fill.style.background = outcome ? colour : '';
    },
    focus(what) {
      if (what === 0 && !focusNoted) focusNoted = document.activeElement;
      else if (what === 1 && focusNoted) { if (!focusNoted.disabled) focusNoted.focus(); focusNoted = null; }
      else if (what === 2) focusNoted = null;
    },
    chooseOpenFile() {
      const input = $('open-input');
      input.value = '';
      return new Promise((resolve) => {
        const done = async () => {
          input.removeEventListener('change', done);
          input.removeEventListener('cancel', done);
          const file = input.files && input.files[0];
          if (!file) { resolve(null); return; }
          // A file the browser cannot read ends the choice with the reason;
          // the core must not wait for an answer that never comes.
          try {
            if (file.size > largestImageFile) {
              throw new RangeError(`it is ${sizeText(file.size)}, more than the ${sizeText(largestImageFile)} the page reads`);
            }
            const path = `/in/${file.name.replace(/\//g, '_')}`;
            module.FS.writeFile(path, new Uint8Array(await file.arrayBuffer()));
            resolve({ path });
          } catch (error) {
            resolve({ refused: `The browser cannot read ${file.name}: ${unreadableCause(error)}.` });
          }
        };
        input.addEventListener('change', done);
        input.addEventListener('cancel', done);
        input.click();
      });
    },
    chooseSaveFile() {
      return question('Save As', (body, finish) => {
        const name = field(body, 'File name: ', 'save-name', 'upload');
        const row = document.createElement('label');
        row.textContent = 'Save as type: ';
        const type = document.createElement('select');
        type.dataset.controlId = 'save-type';
        for (const text of ['Bin File(*.bin)', 'Hex File(*.hex)', 'S-record File(*.srec)']) type.appendChild(new Option(text));
        row.appendChild(type);
        body.appendChild(row);
        const save = () => {
          const typed = name.value.replace(/[\\/]/g, '_');
          finish(typed ? { path: `/out/${typed}`, filter: type.selectedIndex } : null);
        };
        name.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); save(); } });
        buttons(body, [['Save', 1, save], ['Cancel', 2, () => finish(null)]]);
        return null;
      });
    },
    askYesNo(text) {
      return templateDialog('question', (dialog, finish) => {
        dialog.querySelector('p').textContent = text;
        const yes = dialog.querySelector('[data-control-id="6"]');
        yes.autofocus = true;
        yes.addEventListener('click', () => finish(true));
        dialog.querySelector('[data-control-id="7"]').addEventListener('click', () => finish(false));
        return false;
      });
    },
    askAddressAndSize(address, size) {
      return templateDialog('IDD_SET_ADDR_SIZE', (dialog, finish) => {
        const inDialog = (id) => dialog.querySelector(`[data-control-id="${id}"]`);
        const addressField = inDialog(1013);
        const sizeField = inDialog(1014);
        addressField.value = address;
        sizeField.value = size;
        const ok = () => finish({ address: addressField.value, size: sizeField.value });
        // Enter takes the fields; its default is stopped, or the key would go
        // on to the button that gets the focus back ("open") and press it again.
        for (const input of [addressField, sizeField]) {
          input.addEventListener('keydown', (event) => { if (event.key === 'Enter') { event.preventDefault(); ok(); } });
        }
        inDialog(1).addEventListener('click', ok);
        inDialog(2).addEventListener('click', () => finish(null));
        return null;
      });
    },
    editOptionBytes(groups) {
      return templateDialog('IDD_OPTION_BYTES', (dialog, finish) => {
        const body = dialog.querySelector('.grid tbody');
        const description = dialog.querySelector('.description');
        const inputs = [];
        // The selected row is marked, and its name and description are shown below the grid.
        const select = (line, name, text) => {
          for (const marked of body.querySelectorAll('tr.selected')) marked.classList.remove('selected');
          line.classList.add('selected');
          description.querySelector('b').textContent = name;
          description.querySelector('p').textContent = text;
        };
        for (const group of groups) {
          const head = body.insertRow();
          head.className = 'group';
          const cell = head.insertCell();
          cell.colSpan = 2;
          cell.textContent = group.title;
          head.addEventListener('click', () => select(head, group.title, ''));
          for (const row of group.fields) {
            const line = body.insertRow();
            line.insertCell().textContent = row.name;
            let input;
            if (row.typed) {
              input = document.createElement('input');
              input.dataset.controlId = 1103;
              input.spellcheck = false;
              input.setAttribute('list', `choices-${inputs.length}`);
              const list = document.createElement('datalist');
              list.id = `choices-${inputs.length}`;
              for (const choice of row.choices) list.appendChild(new Option(choice));
              line.appendChild(list);
            } else {
              input = document.createElement('select');
              input.dataset.controlId = 1102;
              for (const choice of row.choices) input.appendChild(new Option(choice));
            }
            input.value = row.text;
            input.dataset.field = row.name;
            input.setAttribute('aria-label', row.name);
            line.insertCell().appendChild(input);
            const show = () => select(line, row.name, row.description);
            line.addEventListener('click', show);
            input.addEventListener('focus', show);
            inputs.push(input);
          }
        }
        dialog.querySelector('[data-control-id="1"]').addEventListener('click', () => finish(inputs.map((input) => input.value)));
        dialog.querySelector('[data-control-id="2"]').addEventListener('click', () => finish(null));
        return null;
      });
    },
    showAbout() {
      return templateDialog('IDD_ABOUTBOX', (dialog, finish) => {
        dialog.querySelector('[data-control-id="1021"]').textContent = module.UTF8ToString(module._web_about_name());
        const ok = dialog.querySelector('[data-control-id="1"]');
        ok.autofocus = true;
        ok.addEventListener('click', () => finish());
        return undefined;
      });
    },
    readSetting(name) { return localStorage.getItem(settingKey(name)); },
    // A job writes its settings again as it starts: storage is written only
    // for a value that changed.
    writeSetting(name, value) {
      const key = settingKey(name);
      if (localStorage.getItem(key) !== value) localStorage.setItem(key, value);
    },
    closeWindow() { /* a page is closed by its browser; nothing to tear down */ },
    jobEnded(result) {
      flushLog();
      drawBar();
      handOverWrittenFiles();
      jobsEnded += 1;
      document.body.dataset.jobsEnded = String(jobsEnded);
      document.body.dataset.lastResult = String(result);
    },
    wake(id, delay) { setTimeout(() => call('web_run_woken', id), delay); },
  };

  function wire() {
    control(1000).addEventListener('change', (event) => call('web_device_chosen', event.target.selectedIndex));
    for (const radio of document.querySelectorAll('input[name=erase]')) {
      radio.addEventListener('change', () => call('web_erase_chosen', Number(radio.value)));
    }
    control(1010).addEventListener('change', (event) => call('web_program_toggled', event.target.checked ? 1 : 0));
    control(1009).addEventListener('change', (event) => call('web_verify_toggled', event.target.checked ? 1 : 0));
    control(1012).addEventListener('change', (event) => call('web_run_app_toggled', event.target.checked ? 1 : 0));
    control(1014).addEventListener('change', (event) => call('web_option_bytes_toggled', event.target.checked ? 1 : 0));
    control(1005).addEventListener('click', () => call('web_open_clicked'));
    control(1002).addEventListener('click', () => call('web_start_job', 2));
    control(1001).addEventListener('click', () => call('web_start_job', 9));
    control(1003).addEventListener('click', () => call('web_start_job', 11));
    control(1013).addEventListener('scroll', (event) => {
      const field = event.target;
      call('web_log_scrolled', field.scrollTop + field.clientHeight >= field.scrollHeight - 2 ? 1 : 0);
    });
    $('about').addEventListener('click', () => call('web_about'));
    $('add-board').addEventListener('click', async () => {
      try {
        await navigator.usb.requestDevice({
          filters: [{ vendorId: 0xffff, productId: 0x0448 }, { vendorId: 0xffff, productId: 0x0413 }],
        });
      } catch (error) {
        return; // the chooser was closed without a choice
      }
      call('web_devices_changed');
    });
    navigator.usb.addEventListener('connect', () => call('web_devices_changed'));
    navigator.usb.addEventListener('disconnect', () => call('web_devices_changed'));
  }

  createVelm({ view }).then((instance) => {
    module = instance;
    module.FS.mkdir('/in');
    module.FS.mkdir('/out');
    $('caption').textContent = module.UTF8ToString(module._web_window_title());
    texts = JSON.parse(module.UTF8ToString(module._web_dialog_texts()));
    document.title = $('caption').textContent;
    $('window').hidden = false;
    applyUnits($('main-dialog'));
    barElements();
    log.element = control(1013);
    wire();
    return call('web_start');
  }).then(() => { document.body.dataset.ready = '1'; });
})();
