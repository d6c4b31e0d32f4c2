// The page's filling of placeholders against the table of cases the server's
// rendering is tested with, so the preview shows what the queue then sends.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const ROOT = path.join(__dirname, '..', '..');
const stub = { addEventListener() {} };
const ctx = { window: {}, document: stub };
vm.createContext(ctx);
for (const f of ['base.js', 'screens-send.js']) vm.runInContext(fs.readFileSync(path.join(ROOT, 'web', f), 'utf8'), ctx);

const table = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'campaigns', 'placeholder_cases.json'), 'utf8'));
let failed = 0;
for (const c of table.cases) {
  const who = c.contact;
  const values = Object.assign({}, who.vars, { name: who.name, phone: who.phone, tags: who.tags });
  const columns = ['name', 'phone', 'tags'].concat(c.columns);
  try {
    assert.equal(ctx.fillPlaceholders(c.body, values, columns), c.want);
  } catch (e) {
    failed++;
    console.log('FAIL ' + c.body + ': ' + e.message);
  }
}
// The composer's notes: doubled braces and other letter cases.
const notes = ctx.placeholderNotes('{{name}} {Name} {CITY} {city} {nope} {nope}', ['name', 'phone', 'tags', 'city']);
try {
  assert.deepEqual(JSON.parse(JSON.stringify(notes)), { doubled: ['{name}'], cased: ['{name}', '{city}'], unknown: ['{Name}', '{CITY}', '{nope}'] });
} catch (e) {
  failed++;
  console.log('FAIL notes: ' + e.message);
}
const passed = table.cases.length + 1 - failed;
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed ? 1 : 0);
