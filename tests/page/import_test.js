// The contact import as a user drives it in headless Chromium, against a binary
// of its own with a fresh data folder: a workbook whose sheet is chosen in the
// preview, and a contacts export edited and imported back.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test, run, openPage, startOwnServer } = require('./harness');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-import-'));
let BASE = '';

async function open() {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  await page.context().addInitScript(() => sessionStorage.setItem('tab', 'contacts'));
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  return page;
}
async function noProblems(page) {
  assert.deepEqual(page.problems, []);
  assert.deepEqual(await page.cspViolations(), []);
}
async function api(method, route, body) {
  const r = await fetch(BASE + route, { method, headers: { 'Content-Type': 'application/json', 'X-Quillomar': '1' }, body: body && JSON.stringify(body) });
  const data = await r.json();
  assert.ok(r.ok, route + ': ' + JSON.stringify(data));
  return data;
}
async function contacts() {
  const list = await api('GET', '/api/contacts');
  return Object.fromEntries(list.rows.map((c) => [c.phone, { name: c.name, tags: [...c.tags].sort(), opted_out: c.opted_out }]));
}
async function pickFile(page, file) {
  await page.setInputFiles('#importInput', file);
  await page.click('#importBtn');
  await page.locator('#impCounts').waitFor();
}
async function importAndClose(page, result) {
  await page.click('#dlgOk');
  await page.locator('#dlgBody .okbox').waitFor();
  assert.equal(await page.textContent('#dlgBody .okbox'), result);
  await page.click('#dlgOk');
  await page.waitForFunction(() => !document.getElementById('dlg').open);
}
const cellTexts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

// A stored (uncompressed) zip: enough for a workbook, with no zip module in
// the page tests' packages.
const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function storedZip(files) {
  const locals = [], centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const nameBuf = Buffer.from(name), data = Buffer.from(text), crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(0x21, 12);
    local.writeUInt32LE(crc, 14); local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16); central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28); central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals), end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(centrals.length / 2, 8); end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}
const xmlText = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
function sheetXML(rows) {
  const col = (i) => String.fromCharCode(65 + i);
  return '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' +
    rows.map((r, y) => `<row r="${y + 1}">` + r.map((v, x) => `<c r="${col(x)}${y + 1}" t="inlineStr"><is><t>${xmlText(v)}</t></is></c>`).join('') + '</row>').join('') +
    '</sheetData></worksheet>';
}
// sheets: [name, state or '', rows]
function workbook(sheets) {
  const ns = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const files = {
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      sheets.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`).join('') + '</Types>',
    '_rels/.rels': `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${ns}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    'xl/workbook.xml': `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="${ns}"><sheets>` +
      sheets.map(([name, state], i) => `<sheet name="${name}" sheetId="${i + 1}"${state ? ` state="${state}"` : ''} r:id="rId${i + 1}"/>`).join('') + '</sheets></workbook>',
    'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${ns}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('') + '</Relationships>',
  };
  sheets.forEach(([, , rows], i) => { files[`xl/worksheets/sheet${i + 1}.xml`] = sheetXML(rows); });
  return storedZip(files);
}

test('import: start the server', async () => {
  BASE = await startOwnServer({ work: WORK, data: path.join(WORK, 'data'), ready: async (base) => (await fetch(base + '/api/contacts')).ok });
});

test('import: a workbook previews its first list sheet, and the sheet chosen instead is the one imported', async () => {
  // A hidden sheet with a phone column comes first: it is neither offered nor read.
  const file = path.join(WORK, 'lists.xlsx');
  fs.writeFileSync(file, workbook([
    ['Old', 'hidden', [['Phone', 'Name'], ['60123400001', 'Hidden Hana']]],
    ['Shop', '', [['Phone', 'Name', 'City'], ['60123400011', 'Shop Sam', 'Ipoh'], ['60123400012', 'Shop Suri', 'Johor']]],
    // The phone column stands elsewhere than in Shop.
    ['Event', '', [['Name', 'Phone', 'Points', 'Tags'], ['Event Eva', '60123400021', '10', 'Fair'], ['Event Eli', '60123400022', '20', 'Fair, VIP'], ['Event Eva again', '60123400021', '30', '']]],
  ]));
  const page = await open();
  await pickFile(page, file);
  assert.deepEqual(await cellTexts(page, '#impSheet option'), ['Shop', 'Event']);
  assert.equal(await page.inputValue('#impSheet'), 'Shop');
  assert.deepEqual(await cellTexts(page, '.imp-cols tbody td:first-child'), ['Phone', 'Name', 'City']);
  assert.deepEqual(await cellTexts(page, '.imp-rows tbody td:nth-child(3)'), ['Shop Sam', 'Shop Suri']);

  // A phone column chosen on this sheet must not carry over to the next one.
  await page.selectOption('#impPhone', '3');
  await page.waitForFunction(() => /^0 new, .* 2 skipped/.test(document.getElementById('impCounts').textContent));

  const asked = page.waitForRequest((r) => r.url().endsWith('/api/contacts/import') && /"sheet":"Event"/.test(r.postData()) && /"preview":true/.test(r.postData()));
  await page.selectOption('#impSheet', 'Event');
  await asked;
  await page.waitForFunction(() => /Event Eva/.test(document.querySelector('.imp-rows tbody').textContent));
  assert.equal(await page.inputValue('#impSheet'), 'Event');
  assert.deepEqual(await cellTexts(page, '.imp-cols tbody td:first-child'), ['Name', 'Phone', 'Points', 'Tags']);
  assert.equal(await page.inputValue('#impPhone'), '2');
  assert.deepEqual(await page.$$eval('.imp-rows tbody tr', (trs) => trs.map((tr) => tr.dataset.status + ' ' + tr.children[1].textContent + ' ' + tr.children[2].textContent)),
    ['new +60123400021 Event Eva', 'new +60123400022 Event Eli', 'repeat +60123400021 Event Eva again']);
  assert.equal(await page.textContent('#impCounts'), '2 new, 0 already in contacts (updated), 1 repeated rows, 0 skipped, 0 empty rows.');
  assert.equal(await page.isDisabled('#dlgOk'), false);

  // The repeated row counts as imported, as it always has.
  await importAndClose(page, '3 contact(s) imported: 2 new, 0 updated, 1 repeated rows.');
  assert.deepEqual(await contacts(), {
    60123400021: { name: 'Event Eva again', tags: ['Fair'], opted_out: 0 },
    60123400022: { name: 'Event Eli', tags: ['Fair', 'VIP'], opted_out: 0 },
  });
  await noProblems(page);
  await page.context().close();
});

test('import: the contacts export, edited and imported back, changes exactly the edited cells', async () => {
  await api('DELETE', '/api/contacts');
  // Values the CSV writer must quote or guard, so they have to come back as they were.
  await api('POST', '/api/contacts/import', { countryCode: '60', tag: '', csv:
    'phone,name,city,points,tags\n' +
    '60123450001,Aminah,Ipoh,120,VIP\n' +
    '60123450002,Bala,"Kuala Lumpur, ""KL""",-5,"VIP, KL"\n' +
    '60123450003,Chen,,,\n' +
    '60123450004,Dewi,Penang,7,Gold\n' });
  const list = await api('GET', '/api/contacts');
  const dewi = list.rows.find((c) => c.name === 'Dewi');
  await api('PATCH', '/api/contacts/' + dewi.id, { opted_out: true });
  const before = await contacts();

  const page = await open();
  const download = page.waitForEvent('download');
  await page.click('a[href="/api/contacts.csv"]');
  const exported = fs.readFileSync(await (await download).path(), 'utf8');
  const lines = exported.replace(/^\ufeff/, '').split(/\r?\n/);
  assert.deepEqual(lines.slice(0, 5), [
    'phone,name,status,tags,city,points',
    '60123450001,Aminah,opted in,VIP,Ipoh,120',
    '60123450002,Bala,opted in,"KL, VIP","Kuala Lumpur, ""KL""",\'-5',
    '60123450003,Chen,opted in,,,',
    '60123450004,Dewi,opted out,Gold,Penang,7',
  ]);

  const edits = [
    ['60123450001,Aminah,', '60123450001,Aminah Binti Ali,'],
    ['opted in,"KL, VIP",', 'opted in,"KL, Member",'],
    ['Gold,Penang,7', 'Gold,Penang,8'],
  ];
  let edited = exported;
  for (const [from, to] of edits) {
    assert.equal(edited.split(from).length, 2, 'one place to edit: ' + from);
    edited = edited.replace(from, to);
  }
  const file = path.join(WORK, 'contacts.csv');
  fs.writeFileSync(file, edited);
  await pickFile(page, file);
  assert.deepEqual(await page.$$eval('.imp-cols tbody tr', (trs) => trs.map((tr) => tr.textContent)),
    ['phonePhone number', 'nameName', 'statusNot imported', 'tagsTags', 'cityVariable {city}', 'pointsVariable {points}']);
  assert.equal(await page.textContent('#impCounts'), '0 new, 4 already in contacts (updated), 0 repeated rows, 0 skipped, 0 empty rows.');
  await importAndClose(page, '4 contact(s) imported: 0 new, 4 updated, 0 repeated rows.');

  // Tags are only ever added by an import: the replaced one stays.
  const after = await contacts();
  before['60123450001'].name = 'Aminah Binti Ali';
  before['60123450002'].tags = ['KL', 'Member', 'VIP'];
  assert.deepEqual(after, before);
  assert.equal(after['60123450004'].opted_out, 1);
  // Exported again, the file is the edited one but for the kept tag: no
  // status variable, no empty variables where the cells were empty.
  const again = await (await fetch(BASE + '/api/contacts.csv')).text();
  assert.equal(again.replace(/^\ufeff/, ''), edited.replace(/^\ufeff/, '').replace('"KL, Member"', '"KL, Member, VIP"'));
  await noProblems(page);
  await page.context().close();
});

run();
