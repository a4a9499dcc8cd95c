// SPDX-License-Identifier: GPL-3.0-or-later
// The station page: draws what the server pushes over one WebSocket and sends clicks back. It keeps
// no state of its own beyond the last push, so what it shows is what the panel and Rigbus hold.
'use strict';

const BANDS = ['160', '80', '40', '30', '20', '17', '15', '12', '10'];
const CAT = ['off', 'on', 'on + loop'];
const el = (id) => document.getElementById(id);

let socket = null;
let retryMs = 500;
let state = null;
// The antenna names the buttons were made for, so that a push with the same row keeps them.
let antennaNames = '';

function button(parent, attrs, html) {
  const b = document.createElement('button');
  b.type = 'button';
  for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
  b.setAttribute('aria-pressed', 'false');
  b.innerHTML = html;
  parent.appendChild(b);
  return b;
}

function build() {
  for (let i = 1; i <= 12; ++i) {
    const b = button(el('relays'), { 'data-relay': String(i) },
      `<span class="num">${i}</span><span class="label"></span>`);
    b.addEventListener('click', () => {
      send({ relay: i, on: b.getAttribute('aria-pressed') !== 'true' });
    });
  }
  BANDS.forEach((name, index) => {
    const b = button(el('bands'), { 'data-band': String(index + 1), 'aria-label': `${name} m` }, name);
    b.addEventListener('click', () => send({ band: index + 1 }));
  });
}

// One button per antenna the row allows, in its order. The names come from the panel's settings
// file: they go in as text and attribute values only, never as markup.
function showAntennas(names, selected, enabled) {
  const group = el('antennas');
  const key = JSON.stringify(names);
  if (key !== antennaNames) {
    antennaNames = key;
    group.replaceChildren();
    for (const name of names) {
      const b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('data-antenna', name);
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = name;
      b.appendChild(label);
      b.addEventListener('click', () => send({ antenna: name }));
      group.appendChild(b);
    }
  }
  group.querySelectorAll('[data-antenna]').forEach((b) => {
    b.disabled = !enabled;
    b.setAttribute('aria-pressed', b.getAttribute('data-antenna') === selected ? 'true' : 'false');
  });
  el('no-antennas').hidden = names.length > 0;
}

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function pill(node, text, good) {
  node.textContent = text;
  node.classList.toggle('good', good === true);
  node.classList.toggle('bad', good === false);
}

// MHz with three decimals at least, and the hertz only when there are any.
function megahertz(freq) {
  const hz = Math.round(freq * 1e6);
  const text = (hz / 1e6).toFixed(6);
  return text.endsWith('000') ? text.slice(0, -3) : text;
}

function showPanel(panel) {
  const up = panel.running;
  el('panel-status').hidden = up;
  document.querySelectorAll('[data-relay]').forEach((b, i) => {
    b.disabled = !up;
    b.setAttribute('aria-pressed', up && panel.relays[i] ? 'true' : 'false');
    const label = up ? (panel.labels[i] || '') : '';
    b.querySelector('.label').textContent = label || `Relay ${i + 1}`;
    b.setAttribute('aria-label', `Relay ${i + 1}${label ? ': ' + label : ''}`);
  });
  document.querySelectorAll('[data-band]').forEach((b, i) => {
    b.disabled = !up;
    b.setAttribute('aria-pressed', up && panel.band === i + 1 ? 'true' : 'false');
    b.classList.toggle('pending', up && panel.pending === i + 1);
  });
  const code = up ? panel.code : '';
  el('code').textContent = code || '----';
  el('code').setAttribute('data-code', code);
  const pending = el('pending');
  pending.hidden = !(up && panel.pending > 0);
  if (!pending.hidden) pending.textContent = `${BANDS[panel.pending - 1]} m waits for the end of transmit`;
  showAntennas(up ? panel.antennas || [] : [], up ? panel.antenna : '', up);
  // Nothing known of the panel: nothing says that transmitting is safe.
  const inhibit = !up || panel.txInhibit === true;
  const tx = el('txinhibit');
  tx.setAttribute('data-txinhibit', inhibit ? 'on' : 'off');
  if (!up) pill(tx, 'TX -', undefined);
  else pill(tx, inhibit ? 'TX inhibited' : 'TX allowed', !inhibit);
  if (!up) pill(el('port'), 'panel not running', false);
  else pill(el('port'), panel.portOpen ? 'port open' : 'port closed', panel.portOpen);
}

function showRig(rig) {
  const up = rig.running;
  pill(el('rig-status'), up ? 'Rigbus' : 'Rigbus not running', up ? true : false);
  const field = (name) => document.querySelector(`[data-rig="${name}"]`);
  field('Freq').textContent = up && typeof rig.Freq === 'number' ? megahertz(rig.Freq) : '-.---';
  field('Mode').textContent = up ? rig.Mode : '-';
  const ptt = field('PTT');
  ptt.textContent = up ? (rig.PTT ? 'TX' : 'RX') : '-';
  ptt.classList.toggle('tx', up && rig.PTT !== 0);
  field('CAT').textContent = up ? (CAT[rig.CAT] ?? String(rig.CAT)) : '-';
  field('SMeter').textContent = up ? `S${rig.SMeter}` : '-';
  el('meter-fill').style.width = up ? `${Math.max(0, Math.min(9, rig.SMeter)) / 9 * 100}%` : '0';
}

function message(text) {
  const node = el('message');
  node.textContent = text;
  node.hidden = !text;
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.addEventListener('open', () => {
    retryMs = 500;
    pill(el('link'), 'live', true);
    message('');
  });
  socket.addEventListener('message', (event) => {
    let data;
    try { data = JSON.parse(event.data); } catch { return; }
    if (data.type === 'state') {
      state = data;
      showPanel(data.panel);
      showRig(data.rig);
      document.body.dataset.ready = 'true';
    } else if (data.type === 'error') {
      message(data.text);
      clearTimeout(connect.hide);
      connect.hide = setTimeout(() => message(''), 6000);
    }
  });
  socket.addEventListener('close', (event) => {
    pill(el('link'), 'offline', false);
    if (event.code === 1008) {
      message(`Refused: ${event.reason || 'not allowed'}. Open the address tarn-web --show-url prints.`);
      return;
    }
    if (state) {
      // Nothing is known now, but nothing is known to be gone either: the banner below says why.
      showPanel({ running: false });
      showRig({ running: false });
      el('panel-status').hidden = true;
    }
    message('The connection to tarn-web is lost; trying again.');
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 10000);
  });
}

build();
showPanel({ running: false });
showRig({ running: false });
connect();
