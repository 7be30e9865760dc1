// The event log page: the day index, the day logs and the live log, read
// over plain HTTP. Every file is taken as bytes, whatever MIME type the
// device's server gives it, and parsed with the store's dialect (ini.js).
// Entry text reaches the page through textContent only: an entry is data,
// whatever markup it holds.
(function () {
  'use strict';

  const params = new URLSearchParams(location.search);
  const LOG_DIR = withSlash(params.get('log') || '../log/');
  const REFRESH_SECONDS = Math.max(1, Number(params.get('refresh')) || 10);
  const LIVE_LOG = 'status.log';
  const DAY_INDEX = 'index.log';
  const TODAY = 'today'; // the view of the live log
  // "%04d/%02d/%02d - %02d:%02d:%02d : %s: %s"; the source ends at the first ": ".
  const ENTRY = /^(\d{4,})\/(\d\d)\/(\d\d) - (\d\d:\d\d:\d\d) : ([\s\S]*?): ([\s\S]*)$/;
  const INDEX_DATE = /^(\d{4})\/(\d\d)\/(\d\d)$/;
  const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const SVG = 'http://www.w3.org/2000/svg';

  const $ = (id) => document.getElementById(id);
  const state = { days: [], live: [], view: location.hash.slice(1) || TODAY, seen: null };

  function withSlash(dir) { return dir.endsWith('/') ? dir : dir + '/'; }

  // The file's bytes, or null when the server has no such file.
  async function fetchBytes(name) {
    const r = await fetch(LOG_DIR + name, { cache: 'no-store' });
    if (r.status === 404) return null;
    if (!r.ok) throw new Error(`${name}: HTTP ${r.status}`);
    return new Uint8Array(await r.arrayBuffer());
  }

  // An entry that does not read as date, time, source and message is shown
  // all the same, as a message without source.
  function parseEntry(line) {
    const m = ENTRY.exec(line);
    if (!m) return { line, date: '', time: '', source: '', message: line };
    return { line, date: `${m[1]}-${m[2]}-${m[3]}`, time: m[4], source: m[5], message: m[6] };
  }

  // An empty value holds no entry, as the archiving pass reads it.
  function logEntries(bytes) {
    return IniDialect.entries(bytes, 'log').filter((e) => e.value !== '').map((e) => parseEntry(e.value));
  }

  // The days of the index, newest first, each once; values that are no
  // date name no file and are passed over.
  function indexDays(bytes) {
    const days = new Map();
    for (const e of IniDialect.entries(bytes, 'log')) {
      const m = INDEX_DATE.exec(e.value);
      if (m) days.set(`${m[1]}-${m[2]}-${m[3]}`, `${m[1]}${m[2]}${m[3]}.log`);
    }
    return [...days].sort((a, b) => (a[0] < b[0] ? 1 : -1)).map(([id, file]) => ({ id, file, entries: null }));
  }

  // Reads the index and the live log, and the day logs again only when one
  // of those two changed: the archiving pass changes both when it moves
  // entries, and day logs are written by that pass alone.
  async function refresh() {
    if (state.busy) return; // a slow server: let the last reading finish
    state.busy = true;
    try {
      const read = await Promise.allSettled([fetchBytes(DAY_INDEX), fetchBytes(LIVE_LOG)]);
      const failed = read.find((r) => r.status === 'rejected');
      if (failed) throw failed.reason;
      const [index, live] = read.map((r) => r.value);
      const seen = String(index) + '|' + String(live);
      if (seen !== state.seen) {
        const days = index ? indexDays(index) : [];
        await Promise.all(days.map(async (d) => {
          const bytes = await fetchBytes(d.file);
          d.entries = bytes && logEntries(bytes); // null: listed, but no longer there
        }));
        state.days = days;
        state.live = live ? logEntries(live) : []; // no live log: no entry today
        state.seen = seen;
        render();
      }
      setStatus('Updated ' + new Date().toLocaleTimeString([], { hour12: false }), false);
    } catch (err) {
      setStatus(`Cannot read ${LOG_DIR}: ${err.message}`, true);
    } finally {
      state.busy = false;
    }
  }

  function setStatus(text, error) {
    $('status').textContent = text;
    $('status').classList.toggle('error', error);
  }

  function localDate() {
    const d = new Date(), two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  }

  function dayLabel(id) {
    const [y, m, d] = id.split('-').map(Number);
    return `${WEEKDAYS[new Date(Date.UTC(y, m - 1, d)).getUTCDay()]} ${id}`;
  }

  // The views: the live log first, then the days newest first.
  function views() {
    return [{ id: TODAY, label: 'Today', date: localDate(), entries: state.live, today: true }]
      .concat(state.days.map((d) => ({ id: d.id, label: dayLabel(d.id), date: d.id, entries: d.entries })));
  }

  function currentView() {
    const all = views();
    return all.find((v) => v.id === state.view) || all[0];
  }

  function select(id) {
    state.view = id;
    history.replaceState(null, '', '#' + id);
    render();
  }

  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function svg(tag, attrs, text) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function countText(entries) { return entries ? String(entries.length) : 'missing'; }

  function renderDays(current) {
    const list = $('days');
    list.replaceChildren();
    for (const v of views()) {
      const li = el('li', { class: (v.today ? 'today' : '') + (v.entries ? '' : ' missing') });
      const b = el('button', { type: 'button', 'data-day': v.id, 'aria-current': String(v.id === current.id) });
      b.append(el('span', { class: 'name' }, v.label), el('span', { class: 'count' }, countText(v.entries)));
      if (!v.entries) b.title = 'Listed in the index, but the day log is no longer on the device';
      b.addEventListener('click', () => select(v.id));
      li.append(b);
      list.append(li);
    }
  }

  // One bar per kept day, oldest on the left, today's live log last.
  function renderChart(current) {
    const chart = $('chart');
    const bars = views().reverse();
    const W = chart.clientWidth || 800, H = chart.clientHeight || 150;
    const left = 34, right = 8, top = 14, bottom = 20, plotH = H - top - bottom;
    const slot = (W - left - right) / Math.max(bars.length, 1);
    const barW = Math.max(2, Math.min(36, slot * 0.7));
    const max = Math.max(1, ...bars.map((v) => (v.entries ? v.entries.length : 0)));
    const labelEvery = Math.ceil(38 / slot);
    chart.replaceChildren();
    chart.setAttribute('viewBox', `0 0 ${W} ${H}`);
    chart.append(svg('line', { class: 'axis', x1: left, x2: W - right, y1: top + plotH, y2: top + plotH }),
      svg('line', { class: 'axis', x1: left, x2: W - right, y1: top, y2: top }),
      svg('text', { x: left - 6, y: top + 4, 'text-anchor': 'end' }, String(max)),
      svg('text', { x: left - 6, y: top + plotH, 'text-anchor': 'end' }, '0'));
    bars.forEach((v, i) => {
      const n = v.entries ? v.entries.length : 0, h = (n / max) * plotH;
      const x = left + i * slot + (slot - barW) / 2, cx = x + barW / 2;
      const rect = svg('rect', {
        class: 'bar' + (v.today ? ' today' : '') + (v.entries ? '' : ' missing') + (v.id === current.id ? ' selected' : ''),
        x, y: top + plotH - h, width: barW, height: h, 'data-day': v.id, 'data-count': n,
      });
      rect.append(svg('title', {}, `${v.today ? 'Today' : v.id}: ${countText(v.entries)}`));
      rect.addEventListener('click', () => select(v.id));
      chart.append(rect);
      if (!v.entries) chart.append(svg('text', { class: 'missing', x: cx, y: top + plotH - 3, 'text-anchor': 'middle' }, '?'));
      else if (slot >= 16 && n > 0) chart.append(svg('text', { x: cx, y: top + plotH - h - 3, 'text-anchor': 'middle' }, String(n)));
      if ((bars.length - 1 - i) % labelEvery === 0) {
        chart.append(svg('text', { x: cx, y: H - 6, 'text-anchor': 'middle' }, v.today ? 'today' : v.id.slice(5)));
      }
    });
  }

  // The source list of the view; a chosen source stays chosen while the
  // view still has it.
  function renderSources(entries) {
    const select = $('source'), chosen = select.value;
    const counts = new Map();
    for (const e of entries) if (e.source) counts.set(e.source, (counts.get(e.source) || 0) + 1);
    select.replaceChildren(el('option', { value: '' }, 'All sources'));
    for (const s of [...counts.keys()].sort()) select.append(el('option', { value: s }, `${s} (${counts.get(s)})`));
    select.value = counts.has(chosen) ? chosen : '';
  }

  function renderEntries(view) {
    const all = view.entries || [];
    renderSources(all);
    const source = $('source').value, term = $('search').value.trim().toLowerCase();
    const shown = all.filter((e) => (!source || e.source === source) && (!term || e.line.toLowerCase().includes(term)));
    const body = $('entries');
    body.replaceChildren();
    for (const e of shown) {
      const tr = el('tr', e.date ? {} : { class: 'unparsed' });
      tr.append(el('td', { class: 'time' }, e.date && e.date !== view.date ? `${e.date} ${e.time}` : e.time),
        el('td', { class: 'source' }, e.source), el('td', { class: 'message' }, e.message));
      body.append(tr);
    }
    if (!shown.length) {
      const why = !view.entries ? 'This day log is no longer on the device'
        : all.length ? 'No entry matches the filter' : view.today ? 'No entry today' : 'No entries';
      body.append(el('tr', { class: 'empty' }));
      body.lastChild.append(el('td', { colspan: 3 }, why));
    }
    $('title').textContent = view.label;
    $('shown').textContent = shown.length === all.length
      ? `${all.length} ${all.length === 1 ? 'entry' : 'entries'}` : `${shown.length} of ${all.length} entries`;
  }

  function render() {
    const view = currentView();
    renderDays(view);
    renderChart(view);
    renderEntries(view);
  }

  $('where').textContent = new URL(LOG_DIR, location.href).pathname;
  $('search').addEventListener('input', () => renderEntries(currentView()));
  $('source').addEventListener('change', () => renderEntries(currentView()));
  window.addEventListener('resize', () => renderChart(currentView()));
  window.addEventListener('hashchange', () => {
    state.view = location.hash.slice(1) || TODAY;
    render();
  });
  refresh();
  setInterval(refresh, REFRESH_SECONDS * 1000);
})();
