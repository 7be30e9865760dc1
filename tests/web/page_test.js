// The event log page in headless Chromium, against a fixture /www served on
// 127.0.0.1 the way a device's small web server serves it: the log files as
// application/octet-stream, a missing file as a 404. The checks read what a
// person sees: the days and counts, the entries, the filters, the chart.
//
//   node page_test.js [SCREENSHOT.png]    (EVENTLOG_SCREENSHOT overrides)
//
// Exit status 77 (a skip) without Chromium or without `npm ci` in this folder.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const WEB = path.join(__dirname, '..', '..', 'web');
const FIXTURE = path.join(__dirname, 'www');

function skip(why) {
  console.log(`${why}: skipped`);
  process.exit(77);
}

function executable(p) {
  try {
    fs.accessSync(p, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function findChromium() {
  if (process.env.CHROMIUM) return executable(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  const dirs = (process.env.PATH || '').split(':').filter(Boolean).concat('/usr/bin');
  for (const dir of dirs) {
    for (const name of ['chromium', 'chromium-browser']) if (executable(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}

const chromium = findChromium();
if (!chromium) skip('chromium not found (set CHROMIUM to its path)');
let puppeteer;
try {
  puppeteer = require(path.join(__dirname, 'node_modules', 'puppeteer-core'));
} catch {
  skip(`puppeteer-core not installed (run npm ci in ${__dirname})`);
}

const test = require('node:test');
const assert = require('node:assert');

// /eventlog/ is the page; /log/ a scratch copy of the fixture log that a
// test may change; /log-nolive/ a log without live log; /broken/ fails.
function serve(logDir) {
  const roots = { eventlog: WEB, log: logDir, 'log-nolive': path.join(FIXTURE, 'log-nolive') };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const [, top, ...rest] = url.pathname.split('/');
    if (top === 'broken') {
      res.writeHead(500).end('internal error');
      return;
    }
    const root = roots[top];
    const name = rest.join('/') || 'index.html';
    const file = root && path.join(root, path.normalize('/' + name));
    fs.readFile(file || '', (err, data) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/html' }).end('<h1>404 Not Found</h1>');
        return;
      }
      // What such a server knows: HTML. Everything else goes out untyped.
      const type = file.endsWith('.html') ? 'text/html' : 'application/octet-stream';
      res.writeHead(200, { 'Content-Type': type }).end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let browser, server, base, logDir, profile;
const pageErrors = [];

test.before(async () => {
  logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'eventlog-page-log.'));
  fs.cpSync(path.join(FIXTURE, 'log'), logDir, { recursive: true });
  server = await serve(logDir);
  base = `http://127.0.0.1:${server.address().port}`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'eventlog-page-profile.'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox'); // Chromium's sandbox refuses root
  browser = await puppeteer.launch({
    executablePath: chromium, headless: true, userDataDir: profile, args,
    defaultViewport: { width: 1100, height: 720 },
  });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  for (const dir of [logDir, profile]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Opens the page and waits until its first reading is shown.
async function open(query = '') {
  const page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${base}/eventlog/${query}`);
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  return page;
}

const days = (page) => page.$$eval('#days button', (bs) =>
  bs.map((b) => [...b.querySelectorAll('span')].map((s) => s.textContent)));
const rows = (page) => page.$$eval('#entries tr', (trs) =>
  trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

async function choose(page, day) {
  await page.click(`#days button[data-day="${day}"]`);
  await page.waitForFunction((d) => document.querySelector(`#days button[data-day="${d}"]`)
    .getAttribute('aria-current') === 'true', {}, day);
}

test('lists the live log and the days of the index, newest first, with their counts', async () => {
  const page = await open();
  assert.deepStrictEqual(await days(page), [
    ['Today', '3'], ['Thu 2021-06-03', '6'], ['Wed 2021-06-02', '3'], ['Tue 2021-06-01', '5'],
    ['Mon 2021-05-31', '2'], ['Sat 2021-05-29', 'missing'],
  ]);
  assert.strictEqual(await text(page, '#title'), 'Today');
  assert.deepStrictEqual(await rows(page), [
    ['06:00:12', 'KIV-7', 'boot: firmware 2.4.2 started'],
    ['06:00:20', 'ntp', 'clock set from pool (offset +0.1 s)'],
    ['07:45:31', 'eth0', 'link up, 1000 Mbit/s full duplex'],
  ].map(([t, s, m]) => [`2021-06-04 ${t}`, s, m]));
  assert.match(await text(page, '#status'), /^Updated /);
  await page.close();
});

test('shows the entries of a day as they were stored: quotes, ";", "#", markup', async () => {
  const page = await open();
  await choose(page, '2021-06-03');
  assert.strictEqual(await text(page, '#title'), 'Thu 2021-06-03');
  assert.strictEqual(await text(page, '#shown'), '6 entries');
  assert.deepStrictEqual(await rows(page), [
    ['06:00:10', 'KIV-7', 'boot: firmware 2.4.1 started'],
    ['08:15:42', 'web', 'user "admin" logged in; from 192.168.1.20 # web'],
    ['08:16:05', 'web', '<script>alert(1)</script> rejected'],
    ['13:02:59', 'psu', 'battery low (11.2 V)'],
    ['', '', '2021/06/03 relay 2 switched by hand'],
    ['23:59:58', 'KIV-7', 'watchdog: heartbeat late by 3 s'],
  ]);
  assert.strictEqual(await page.$$eval('#entries script, #entries b', (e) => e.length), 0);
  // CR LF line ends, and a comment after a value.
  await choose(page, '2021-06-02');
  assert.deepStrictEqual((await rows(page))[1], ['11:30:00', 'eth0', 'link up, 100 Mbit/s full duplex']);
  // A day that the index lists but whose log is gone.
  await choose(page, '2021-05-29');
  assert.deepStrictEqual(await rows(page), [['This day log is no longer on the device']]);
  // The chosen day is in the address, and opening that address shows it.
  assert.strictEqual(new URL(page.url()).hash, '#2021-05-29');
  await page.goto(`${base}/eventlog/#2021-06-01`);
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Tue 2021-06-01');
  assert.strictEqual((await rows(page)).length, 5);
  await page.close();
});

test('the search box and the source filter narrow the entries', async () => {
  const page = await open('#2021-06-03');
  await page.waitForFunction(() => document.getElementById('shown').textContent === '6 entries');
  const sources = await page.$$eval('#source option', (os) => os.map((o) => o.textContent));
  assert.deepStrictEqual(sources, ['All sources', 'KIV-7 (2)', 'psu (1)', 'web (2)']);
  await page.type('#search', 'ADMIN');
  assert.deepStrictEqual((await rows(page)).map((r) => r[0]), ['08:15:42']);
  assert.strictEqual(await text(page, '#shown'), '1 of 6 entries');
  await page.$eval('#search', (e) => { e.value = ''; });
  await page.select('#source', 'KIV-7');
  assert.deepStrictEqual((await rows(page)).map((r) => r[0]), ['06:00:10', '23:59:58']);
  await page.type('#search', 'relay'); // not from KIV-7
  assert.deepStrictEqual(await rows(page), [['No entry matches the filter']]);
  assert.strictEqual(await text(page, '#shown'), '0 of 6 entries');
  // A source that the next day lacks falls back to all sources.
  await page.$eval('#search', (e) => { e.value = ''; });
  await page.select('#source', 'psu');
  await choose(page, '2021-05-31');
  assert.strictEqual(await page.$eval('#source', (s) => s.value), '');
  assert.strictEqual((await rows(page)).length, 2);
  await page.close();
});

test('the chart has one bar per kept day, oldest first, in proportion to the counts', async () => {
  const page = await open();
  const bars = await page.$$eval('#chart rect.bar', (rs) => rs.map((r) => ({
    day: r.dataset.day, count: Number(r.dataset.count), height: r.getBBox().height,
    title: r.querySelector('title').textContent,
  })));
  assert.deepStrictEqual(bars.map((b) => [b.day, b.count]), [
    ['2021-05-29', 0], ['2021-05-31', 2], ['2021-06-01', 5], ['2021-06-02', 3], ['2021-06-03', 6], ['today', 3],
  ]);
  assert.strictEqual(bars[0].height, 0);
  const tallest = bars[4].height;
  assert.ok(tallest > 50, `tallest bar ${tallest} px`);
  for (const b of bars) assert.ok(Math.abs(b.height - (tallest * b.count) / 6) < 0.5, `${b.day}: ${b.height}`);
  assert.strictEqual(bars[2].title, '2021-06-01: 5');
  // A bar is a way to a day.
  await page.click('#chart rect[data-day="2021-06-01"]');
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Tue 2021-06-01');
  assert.strictEqual(await page.$eval('#chart rect[data-day="2021-06-01"]', (r) => r.classList.contains('selected')), true);
  await page.close();
});

test('a live log that is not there means no entry today, not an error', async () => {
  const page = await open('?log=../log-nolive/');
  assert.deepStrictEqual(await days(page), [['Today', '0'], ['Thu 2021-06-03', '6']]);
  assert.deepStrictEqual(await rows(page), [['No entry today']]);
  assert.match(await text(page, '#status'), /^Updated /);
  assert.strictEqual(await page.$eval('#status', (e) => e.classList.contains('error')), false);
  assert.strictEqual(await text(page, '#where'), '/log-nolive/');
  await page.close();
});

test('a server that fails is reported', async () => {
  const page = await open('?log=../broken');
  assert.strictEqual(await page.$eval('#status', (e) => e.classList.contains('error')), true);
  assert.strictEqual(await text(page, '#status'), 'Cannot read ../broken/: index.log: HTTP 500');
  await page.close();
});

test("today's view follows the live log by itself", async () => {
  const page = await open('?refresh=1');
  const live = path.join(logDir, 'status.log');
  const before = fs.readFileSync(live, 'utf8');
  // The store's way: a new entry and the counter raised, in a file that
  // replaces the old one whole, so that no reading sees half of it.
  const replace = (content) => {
    fs.writeFileSync(live + '~', content);
    fs.renameSync(live + '~', live);
  };
  replace(before.replace('top=4', 'top=5') +
    'item4="2021/06/04 - 09:00:00 : web: user \\"ops\\" logged in; from 10.0.0.9"\n');
  await page.waitForFunction(() => document.getElementById('shown').textContent === '4 entries', { timeout: 10000 });
  assert.deepStrictEqual((await rows(page))[3], ['2021-06-04 09:00:00', 'web', 'user "ops" logged in; from 10.0.0.9']);
  assert.deepStrictEqual((await days(page))[0], ['Today', '4']);
  // The pass moved today's entries away and deleted the live log.
  fs.unlinkSync(live);
  await page.waitForFunction(() => document.getElementById('shown').textContent === '0 entries', { timeout: 10000 });
  assert.deepStrictEqual(await rows(page), [['No entry today']]);
  replace(before);
  await page.close();
});

test('saves a screenshot of a day', async () => {
  const out = process.env.EVENTLOG_SCREENSHOT || process.argv[2];
  const page = await open('#2021-06-03');
  await page.waitForFunction(() => document.getElementById('shown').textContent === '6 entries');
  const height = await page.$eval('main', (m) => Math.ceil(m.getBoundingClientRect().bottom));
  const shot = await page.screenshot({ clip: { x: 0, y: 0, width: 1100, height } });
  assert.ok(shot.length > 10000, `${shot.length} bytes`);
  if (out) fs.writeFileSync(out, shot);
  await page.close();
});

test('the page raised no script error', () => {
  assert.deepStrictEqual(pageErrors, []);
});
