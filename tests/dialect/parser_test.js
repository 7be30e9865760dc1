// The web page's INI parser (web/ini.js) against the table of dialect cases
// that the store is tested with (cases.json), and the listing of a log
// section that the page counts and shows.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');

const ini = require(path.join(__dirname, '..', '..', 'web', 'ini.js'));
const table = JSON.parse(fs.readFileSync(path.join(__dirname, 'cases.json'), 'utf8')).cases;

// A string, or a list of strings and {repeat, times} runs.
function text(shape) {
  if (shape === null || typeof shape === 'string') return shape;
  return shape.map((part) => (typeof part === 'string' ? part : part.repeat.repeat(part.times))).join('');
}
const bytes = (s) => new TextEncoder().encode(s);
const shown = (s) => JSON.stringify(s.length > 120 ? s.slice(0, 120) + '...' : s);

test('reads every case of the table as the store does', () => {
  const wrong = [];
  for (const c of table) {
    const file = text(c.file), want = text(c.value);
    const got = ini.getBytes(bytes(file), c.section, c.key);
    const same = want === null ? got === null
      : got !== null && Buffer.from(got).equals(Buffer.from(bytes(want)));
    if (!same) {
      const g = got === null ? 'not found' : shown(new TextDecoder().decode(got));
      wrong.push(`file ${shown(file)} [${c.section}] ${c.key}: got ${g}, want ${want === null ? 'not found' : shown(want)}`);
    }
  }
  assert.deepStrictEqual(wrong, []);
});

test('a listed key holds what a lookup of it finds', () => {
  for (const c of table) {
    const file = text(c.file);
    for (const e of ini.entries(file, c.section)) {
      const found = ini.getBytes(bytes(file), c.section, e.key);
      assert.strictEqual(found && new TextDecoder().decode(found), e.value, `${shown(file)} key ${e.key}`);
    }
  }
});

test('lists the keys of the first section of that name, each name once, in file order', () => {
  const log = '[status]\r\ntop=5\r\n[LOG]\r\nitem3=c\r\n; item9=x\r\n=empty name\r\nitem0="a;b"\r\n' +
    'Item3=again\r\nitem4=\r\nnoise\r\n[log]\r\nitem7=second section\r\n';
  assert.deepStrictEqual(ini.entries(log, 'log'), [
    { key: 'item3', value: 'c' }, { key: 'item0', value: 'a;b' }, { key: 'item4', value: '' },
  ]);
  assert.deepStrictEqual(ini.entries(log, 'status'), [{ key: 'top', value: '5' }]);
  assert.deepStrictEqual(ini.entries(log, 'none'), []);
  assert.deepStrictEqual(ini.entries('', 'log'), []);
});
