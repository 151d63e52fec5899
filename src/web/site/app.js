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
    const run = tail.then(() => module.ccall(name, 'number', args.map(() => 'number'), args, { async: true }));
    tail = run.catch((error) => console.error(name, error));
    return run;
  }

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

  const bar = { upper: 100, position: 0, caption: '', frame: 0, element: () => control(1011) };
  function drawBar() {
    if (bar.frame) cancelAnimationFrame(bar.frame);
    bar.frame = 0;
    const element = bar.element();
    const filled = bar.upper > 0 ? Math.min(100, (100 * bar.position) / bar.upper) : 0;
    element.querySelector('.fill').style.width = `${filled}%`;
    element.style.setProperty('--filled', `${filled}%`);
    element.setAttribute('aria-valuenow', String(Math.round(filled)));
  }
  let focusNoted = null;
  let jobsEnded = 0;

  const view = {
    showDevices(entries, selected) {
      const list = control(1000);
      list.replaceChildren(...entries.map((text) => new Option(text)));
      list.selectedIndex = selected;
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
      $('add-board').disabled = !enable;
    },
    showImagePath(path) { control(1004).value = path.replace(/^\/in\//, ''); },
    appendLog(text, follow) {
      const log = control(1013);
      log.value += text;
      if (follow) log.scrollTop = log.scrollHeight;
    },
    clearLog() { control(1013).value = ''; },
    // A job moves the bar once a packet: the moves are drawn once a frame,
    // a new range or caption at once.
    showProgress(upper, position, caption) {
      const now = (upper !== null && upper !== bar.upper) || (caption !== null && caption !== bar.caption);
      if (upper !== null) bar.upper = upper;
      if (position !== null) bar.position = position;
      if (!now) {
        if (!bar.frame) bar.frame = requestAnimationFrame(drawBar);
        return;
      }
      drawBar();
      if (caption !== null && caption !== bar.caption) {
        bar.caption = caption;
        for (const span of bar.element().querySelectorAll('span')) span.textContent = caption;
      }
    },
    showProgressBackground(red, green, blue) {
      // Once a job has ended, its outcome colour fills the bar too, with the
      // caption black all over, as in the desktop views; the running colour
      // (235, 235, 235) brings the usual bar back.
      const element = control(1011);
      const colour = `rgb(${red}, ${green}, ${blue})`;
      const outcome = !(red === 235 && green === 235 && blue === 235);
      element.style.background = colour;
      element.classList.toggle('outcome', outcome);
      element.querySelector('.fill').style.background = outcome ? colour : '';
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
          const path = `/in/${file.name.replace(/\//g, '_')}`;
          module.FS.writeFile(path, new Uint8Array(await file.arrayBuffer()));
          resolve(path);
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
        name.addEventListener('keydown', (event) => { if (event.key === 'Enter') save(); });
        buttons(body, [['Save', 1, save], ['Cancel', 2, () => finish(null)]]);
        return null;
      });
    },
    askYesNo(text) {
      return question('VelmVovOvav', (body, finish) => {
        const line = document.createElement('p');
        line.textContent = text;
        body.appendChild(line);
        const row = buttons(body, [['Yes', 6, () => finish(true)], ['No', 7, () => finish(false)]]);
        row.firstChild.autofocus = true;
        return false;
      });
    },
    askAddressAndSize(address, size) {
      return question('Set addr and size:', (body, finish) => {
        const addressField = field(body, 'Addr: 0x', 1013, address);
        const sizeField = field(body, 'Size: 0x', 1014, size);
        const ok = () => finish({ address: addressField.value, size: sizeField.value });
        for (const input of [addressField, sizeField]) input.addEventListener('keydown', (event) => { if (event.key === 'Enter') ok(); });
        buttons(body, [['OK', 1, ok], ['Cancel', 2, () => finish(null)]]);
        return null;
      });
    },
    editOptionBytes(groups) {
      return question('Option Bytes', (body, finish) => {
        const table = document.createElement('table');
        table.innerHTML = '<tr><th>Name</th><th>Function</th></tr>';
        const inputs = [];
        for (const group of groups) {
          const head = table.insertRow();
          const cell = head.insertCell();
          cell.colSpan = 2;
          cell.className = 'group';
          cell.textContent = group.title;
          for (const row of group.fields) {
            const line = table.insertRow();
            line.title = row.description;
            line.insertCell().textContent = row.name;
            let input;
            if (row.typed) {
              input = document.createElement('input');
              input.setAttribute('list', `choices-${inputs.length}`);
              const list = document.createElement('datalist');
              list.id = `choices-${inputs.length}`;
              for (const choice of row.choices) list.appendChild(new Option(choice));
              line.appendChild(list);
            } else {
              input = document.createElement('select');
              for (const choice of row.choices) input.appendChild(new Option(choice));
            }
            input.value = row.text;
            input.dataset.field = row.name;
            line.insertCell().appendChild(input);
            inputs.push(input);
          }
        }
        body.appendChild(table);
        buttons(body, [['OK', 1, () => finish(inputs.map((input) => input.value))], ['Cancel', 2, () => finish(null)]]);
        return null;
      });
    },
    showAbout() {
      return question('About VelmVovOvav', (body, finish) => {
        for (const [id, text] of [[1021, module.UTF8ToString(module._web_about_name())], [1022, 'Boot-ROM flash programmer']]) {
          const line = document.createElement('p');
          line.dataset.controlId = id;
          line.textContent = text;
          body.appendChild(line);
        }
        buttons(body, [['OK', 1, () => finish()]]).firstChild.autofocus = true;
        return undefined;
      });
    },
    readSetting(name) { return localStorage.getItem(settingKey(name)); },
    writeSetting(name, value) { localStorage.setItem(settingKey(name), value); },
    closeWindow() { /* a page is closed by its browser; nothing to tear down */ },
    jobEnded(result) {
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
      const log = event.target;
      call('web_log_scrolled', log.scrollTop + log.clientHeight >= log.scrollHeight - 2 ? 1 : 0);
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
    document.title = $('caption').textContent;
    $('window').hidden = false;
    wire();
    return call('web_start');
  }).then(() => { document.body.dataset.ready = '1'; });
})();
