// The property page's script. The page's items live in the server: the script
// sends the edit fields with each command, and while a command runs (a crawl,
// a dialog) it keeps asking for the page's state, to show the status line and
// the modal boxes the command opens.
'use strict';
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const EDITS = [202, 201, 203, 204, 218, 219];
  const BROWSE = [217, 206, 207, 208];
  // The crawl controls panel: field name -> key of the state's "crawl".
  const CONTROL_TEXTS = ['depth', 'max-pages', 'include', 'exclude', 'user-agent', 'wait',
    'connections', 'keep-alive', 'host-connections', 'rate', 'retries', 'max-retry-wait',
    'store-folder'];
  const CONTROL_BOXES = ['robots', 'check-external', 'resume'];
  const camel = (name) => name.replace(/-(.)/g, (m, c) => c.toUpperCase());
  const $ = (id) => document.getElementById(id);
  // Read by the tests too: every status text in order, and the last state.
  const ui = { statusHistory: [], statusSeq: 0, pending: 0, modalId: 0, dialog: null, lastState: null };
  window.arbormap = ui;

  async function api(method, path, params) {
    const options = { method, headers: { 'X-Arbormap-Token': token }, cache: 'no-store' };
    const body = new URLSearchParams(params || {});
    let url = path;
    if (method === 'POST') {
      options.headers['Content-Type'] = 'application/x-www-form-urlencoded';
      options.body = body.toString();
    } else if (body.toString()) {
      url += '?' + body.toString();
    }
    const response = await fetch(url, options);
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    if (!response.ok) throw new Error((data && data.error) || ('HTTP ' + response.status));
    return data;
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function fields() {
    const f = {};
    for (const n of EDITS) f['item-' + n] = $('item-' + n).value;
    for (const n of CONTROL_TEXTS) f['control-' + n] = $('control-' + n).value;
    for (const n of CONTROL_BOXES) f['control-' + n] = $('control-' + n).checked ? '1' : '0';
    return f;
  }

  function showError(text) { $('page-error').textContent = text || ''; }

  function render(s, withEdits) {
    if (!s || !s.items) return;
    ui.lastState = s;
    for (const change of s.statusChanges || []) {
      if (change.seq <= ui.statusSeq) continue;
      ui.statusSeq = change.seq;
      ui.statusHistory.push(change.text);
      $('item-213').textContent = change.text;
    }
    // Counts and rate while a crawl runs; nothing between crawls.
    const p = s.progress;
    $('progress').textContent = p
      ? `${p.read} read, ${p.waiting} waiting` + (p.seconds >= 1 ? `, ${p.perSecond}/s` : '')
      : '';
    $('item-214').disabled = !s.enabled['214'];
    $('item-215').value = s.items['215'];
    if (withEdits) for (const n of EDITS) $('item-' + n).value = s.items[String(n)];
    // The style select has no empty choice: an unset style is the classic one.
    if (withEdits && $('item-218').value === '') $('item-218').value = 'classic';
    if (withEdits && s.crawl) {
      for (const n of CONTROL_TEXTS) $('control-' + n).value = String(s.crawl[camel(n)]);
      for (const n of CONTROL_BOXES) $('control-' + n).checked = !!s.crawl[camel(n)];
    }
    $('anchor').value = s.anchor;
    $('anchor-pending').hidden = s.anchorApplied;
    $('report-links').hidden = !s.report;
    for (const kind of ['json', 'csv', 'txt'])
      $('report-' + kind).href = '/report.' + kind + '?token=' + encodeURIComponent(token);
    $('control-file').textContent = s.controlFile
      ? 'Apply and OK save the settings to ' + s.controlFile + '.'
      : 'The settings are kept while this page is served (no --control file).';
    $('register-offer').hidden = s.registered;
    const list = $('controls');
    list.replaceChildren(...s.controls.map((c) => {
      const li = document.createElement('li');
      li.textContent = c.typeName + (c.progID ? ' (' + c.progID + ')' : '') + ' ' + c.clsid;
      return li;
    }));
    if (!s.controls.length) {
      const li = document.createElement('li');
      li.textContent = 'None registered.';
      list.append(li);
    }
    if (s.registerResult) $('register-result').textContent = s.registerResult + '.';
    renderModal(s.modal);
  }

  function renderModal(m) {
    const id = m ? m.id : 0;
    if (id === ui.modalId) return;
    ui.modalId = id;
    $('msgbox').hidden = true;
    $('dialog-1').hidden = true;
    $('filedialog').hidden = true;
    $('overlay').hidden = !m;
    ui.dialog = null;
    if (!m) return;
    if (m.kind === 'box') {
      $('msgbox-caption').textContent = m.caption;
      $('msgbox-text').textContent = m.text;
      $('msgbox').hidden = false;
      $('msgbox-ok').focus();
    } else if (m.kind === 'about') {
      $('dialog-1').hidden = false;
      $('about-item-1').focus();
    } else if (m.kind === 'file') {
      openFileDialog(m);
    }
  }

  let polling = false;
  async function poll() {
    if (polling) return;
    polling = true;
    try {
      while (ui.pending > 0) {
        await sleep(150);
        if (ui.pending <= 0) break;
        try { render(await api('GET', '/api/state', { since: ui.statusSeq })); } catch (e) { /* next look */ }
      }
    } finally {
      polling = false;
    }
  }

  // A command answers when its work is over; meanwhile the page keeps looking.
  async function command(path, params, withEdits) {
    ui.pending++;
    poll();
    try {
      const s = await api('POST', path, Object.assign({ since: ui.statusSeq }, params || {}));
      showError('');
      render(s, withEdits);
      return s;
    } catch (e) {
      showError(e.message);
      return null;
    } finally {
      ui.pending--;
    }
  }

  function answerBox() {
    if (ui.modalId) command('/api/answer', { id: ui.modalId });
  }

  // The file dialog.
  function joinPath(dir, name) { return dir.endsWith('/') ? dir + name : dir + '/' + name; }

  function openFileDialog(m) {
    ui.dialog = { id: m.id, dir: m.dir, parent: m.dir, filter: 0 };
    const select = $('filedialog-filter');
    select.replaceChildren(...m.filters.map((text, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = text;
      return option;
    }));
    $('filedialog-name').value = '';
    $('filedialog-error').textContent = '';
    $('filedialog').hidden = false;
    listFolder(m.dir);
    $('filedialog-name').focus();
  }

  async function listFolder(dir) {
    const dialog = ui.dialog;
    if (!dialog) return;
    try {
      const d = await api('GET', '/api/files', { dir, filter: dialog.filter });
      if (ui.dialog !== dialog) return;
      dialog.dir = d.dir;
      dialog.parent = d.parent;
      $('filedialog-dir').textContent = d.dir;
      $('filedialog-error').textContent = d.truncated ? 'Only the first entries are shown.' : '';
      $('filedialog-list').replaceChildren(...d.entries.map((e) => {
        const li = document.createElement('li');
        li.textContent = e.name;
        li.setAttribute('role', 'option');
        if (e.folder) li.className = 'folder';
        li.addEventListener('click', () => {
          for (const other of $('filedialog-list').children) other.classList.remove('selected');
          li.classList.add('selected');
          if (!e.folder) $('filedialog-name').value = e.name;
        });
        li.addEventListener('dblclick', () => {
          if (e.folder) listFolder(joinPath(dialog.dir, e.name));
          else { $('filedialog-name').value = e.name; dialogOk(); }
        });
        return li;
      }));
    } catch (e) {
      $('filedialog-error').textContent = e.message;
    }
  }

  async function dialogOk() {
    const dialog = ui.dialog;
    if (!dialog) return;
    const name = $('filedialog-name').value;
    if (!name) { $('filedialog-error').textContent = 'Type or choose a file name.'; return; }
    try {
      const s = await api('POST', '/api/dialog/ok', { id: dialog.id, dir: dialog.dir, name, since: ui.statusSeq });
      if (s.navigate) {
        $('filedialog-name').value = '';
        listFolder(s.navigate);
        return;
      }
      render(s);
    } catch (e) {
      $('filedialog-error').textContent = e.message;
    }
  }

  function dialogCancel() {
    if (ui.dialog) command('/api/dialog/cancel', { id: ui.dialog.id });
  }

  function wire() {
    $('item-211').addEventListener('click', () => command('/api/start', fields()));
    $('item-216').addEventListener('click', () => command('/api/stop'));
    for (const n of BROWSE)
      $('item-' + n).addEventListener('click', () => command('/api/browse', Object.assign({ item: n }, fields()), true));
    $('sheet-apply').addEventListener('click', () => command('/api/apply', fields()));
    $('sheet-ok').addEventListener('click', async () => {
      if (await command('/api/apply', fields())) { $('sheet').hidden = true; $('closed').hidden = false; }
    });
    $('sheet-cancel').addEventListener('click', async () => {
      if (await command('/api/reset', {}, true)) { $('sheet').hidden = true; $('closed').hidden = false; }
    });
    $('about').addEventListener('click', () => command('/api/about'));
    $('register').addEventListener('click', () => command('/api/register'));
    $('msgbox-ok').addEventListener('click', answerBox);
    $('about-item-1').addEventListener('click', answerBox);
    $('filedialog-ok').addEventListener('click', dialogOk);
    $('filedialog-cancel').addEventListener('click', dialogCancel);
    $('filedialog-up').addEventListener('click', () => { if (ui.dialog) listFolder(ui.dialog.parent); });
    $('filedialog-filter').addEventListener('change', (ev) => {
      if (!ui.dialog) return;
      ui.dialog.filter = Number(ev.target.value);
      listFolder(ui.dialog.dir);
    });
    $('filedialog-name').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') dialogOk(); });
    document.addEventListener('keydown', (ev) => {
      if (!ui.modalId) return;
      if (ev.key === 'Escape') {
        if (ui.dialog) dialogCancel(); else answerBox();
        ev.preventDefault();
      }
    });
  }

  async function start() {
    wire();
    try {
      render(await api('GET', '/api/state', { since: 0 }), true);
      ui.ready = true;
    } catch (e) {
      showError(e.message);
    }
  }
  start();
})();
