// Flows through the screens in headless Chromium, against a binary of its own
// in mock mode: a fresh data folder, and MOCK_BAN=2 so the second number added
// is restricted by "WhatsApp". The flows build on each other in order.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { test, run, openPage, shot, sleep, startOwnServer: harnessOwnServer } = require('./harness');

const ROOT = path.join(__dirname, '..', '..');
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-screens-'));
const DATA = path.join(WORK, 'data');
const TABS = ['send', 'contacts', 'inbox', 'reports', 'accounts', 'connection'];
let BASE = '';
async function startOwnServer() {
  BASE = await harnessOwnServer({
    work: WORK, data: DATA, env: { MOCK_BAN: '2', MOCK_FAIL: undefined },
    ready: async (base) => (await fetch(base + '/api/accounts')).ok
  });
}

async function open(opts = {}) {
  const page = await openPage(Object.assign({}, opts, { path: null, storage: Object.assign({ lang: 'en' }, opts.storage || {}) }));
  if (opts.tab) await page.context().addInitScript((tab) => sessionStorage.setItem('tab', tab), opts.tab);
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  return page;
}
async function tab(page, name) { await page.click(`#tabs button[data-tab="${name}"]`); }
async function toastSeen(page, text, bad) {
  const el = page.locator('#toasts .toast', { hasText: text }).first();
  await el.waitFor({ timeout: 8000 });
  if (bad !== undefined) assert.equal(await el.evaluate((e) => e.classList.contains('bad')), bad, 'toast kind: ' + text);
}
async function dialogOk(page) { await page.click('#dlgOk'); }
async function dialogClosed(page) { await page.waitForFunction(() => !document.getElementById('dlg').open); }
async function noProblems(page) {
  const csp = await page.cspViolations();
  assert.deepEqual([...page.problems, ...csp.map((c) => 'csp: ' + c)], []);
}
function sql(statement) {
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(DATA, 'app.db'), statement]);
}

test('screens: every text of the screens has its translations', async () => {
  const page = await openPage({ path: null });
  await page.goto(BASE + '/');
  const words = await page.evaluate(() => WORDS);
  const missing = [];
  for (const f of ['base.js', 'screens-accounts.js', 'screens-send.js', 'screens-hours.js', 'screens-campaigns.js',
    'screens-contacts.js', 'screens-reports.js']) {
    const src = fs.readFileSync(path.join(ROOT, 'web', f), 'utf8');
    // First arguments of t and plural, both branches of a chosen text, and the
    // texts of the status, speed and data tables.
    const found = [
      ...src.matchAll(/\bt\(\s*'((?:[^'\\]|\\.)+)'/g), ...src.matchAll(/\?\s*'((?:[^'\\]|\\.)+)'\s*:\s*'((?:[^'\\]|\\.)+)'/g),
      ...src.matchAll(/^\s*\w+: \['((?:[^'\\]|\\.)+)', '((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)'\]/gm),
      ...src.matchAll(/plural\([^,]+,\s*'((?:[^'\\]|\\.)+)',\s*'((?:[^'\\]|\\.)+)'/g),
      ...src.matchAll(/^\s*\[?(?:\w+: )?\[?(?:\d+, |'\w+', )'((?:[^'\\]|\\.)+)'(?:, '((?:[^'\\]|\\.)*)')?(?:, '((?:[^'\\]|\\.)*)')?/gm)
    ];
    for (const m of found) {
      for (const text of m.slice(1)) {
        if (!text || !/[A-Za-z]{2}/.test(text) || /^[a-z_]+$|^[a-z]+[A-Z]\w*$|^\s|^[#.[]|[=<>]/.test(text)) continue;
        const k = text.replace(/\\'/g, "'");
        if (!Object.prototype.hasOwnProperty.call(words, k)) missing.push(f + ': ' + k);
      }
    }
  }
  assert.deepEqual(missing, []);
  await page.context().close();
});

// The rules the screens compute by themselves, by table.
test('screens: speeds, estimates, chart axis, percentages and names', async () => {
  const page = await open({});
  const cases = [
    ['snapGap(45)', 60], ['snapGap(15)', 20], ['snapGap(0)', 10], ['snapGap(undefined)', 10], ['snapGap(4000)', 3600],
    ['speedLabel(120)', '1 every 2 minutes'], ['speedLabel(10)', '6 per minute'], ['speedLabel(3600)', '1 every 60 minutes'],
    ['duration(2000 * 60 / 60)', 'about 33 h 20 min'], ['duration(4000 * 60 / 60)', 'about 3 days'],
    ['JSON.stringify(axisOf(7))', '{"step":2,"top":8}'], ['JSON.stringify(axisOf(41))', '{"step":20,"top":60}'],
    ['JSON.stringify(axisOf(50000))', '{"step":12500,"top":50000}'], ['pctOf(0, 0)', '–'], ['pctOf(1, 3)', '33%'],
    ['storedLabel("  My   Number 7 ")', 'My Number 7'], ['storedLabel("Shop")', 'Shop'], ['shownLabel("My Number 3")', 'My Number 3'],
    ['unknownPlaceholders("Hi {Name} {name} {x_1} {name}").join()', '{Name},{x_1}'],
    // Sending time inside the hours 09:00-20:00 (660 min a day) and 22:00-06:00 (480).
    ['windowSpan(120, null, 0)', 120], ['windowSpan(120, { from: 540, until: 1200 }, 600)', 120],
    ['windowSpan(700, { from: 540, until: 1200 }, 540)', 660 + 780 + 40],
    ['windowSpan(1320, { from: 540, until: 1200 }, 540)', 660 + 780 + 660], ['windowSpan(100, { from: 540, until: 1200 }, 1260)', 100],
    ['windowSpan(480, { from: 1320, until: 360 }, 720)', 480], ['windowSpan(481, { from: 1320, until: 360 }, 1380)', 420 + 960 + 61],
    ['clockMinutes("09:30")', 570], ['clockMinutes("24:00")', null], ['clockMinutes("9:30")', null]
  ];
  for (const [expr, want] of cases) assert.equal(await page.evaluate(expr), want, expr);
  // With 2,000 recipients at 1 per minute the estimate warns to keep the computer on.
  const est = await page.evaluate(() => {
    S.recipients = 2000;
    document.getElementById('speedSel').value = '60';
    drawEstimate();
    return document.getElementById('estimate').textContent;
  });
  assert.equal(est, '2,000 messages at 1 per minute takes about 33 h 20 min. Keep this computer on and Quillomar open until it finishes.');
  const zh = await open({ storage: { lang: 'zh' } });
  assert.equal(await zh.evaluate('storedLabel("我的号码 12")'), 'My Number 12');
  assert.equal(await zh.evaluate('shownLabel("My Number 12")'), '我的号码 12');
  await zh.context().close();
  await page.context().close();
});

test('screens: accounts: rename, add a restricted number, unlink, remove', async () => {
  const page = await open({ tab: 'accounts' });
  const card = page.locator('#accountsScreen .acc-card').first();
  await card.locator('.pill', { hasText: 'Connected' }).waitFor();
  assert.match(await page.textContent('#connPill'), /Connected · \+mock1/);
  assert.match(await card.textContent(), /Your number is linked and ready to send\./);
  assert.equal(await page.textContent('#accUsed'), '1 of 100 numbers used.');
  assert.equal(await card.locator('[data-act="remove"]').count(), 0, 'the only number cannot be removed');

  await card.locator('[data-act="rename"]').click();
  assert.equal(await page.inputValue('#accName'), 'My Number 1');
  await page.fill('#accName', 'Shop <A>');
  await dialogOk(page);
  await dialogClosed(page);
  await page.locator('#accountsScreen h3', { hasText: 'Shop <A>' }).waitFor();

  await page.click('#addAccBtn');
  await page.fill('#accName', 'Shop B');
  await page.keyboard.press('Enter');
  await dialogClosed(page);
  const second = page.locator('#accountsScreen .acc-card', { hasText: 'Shop B' });
  await second.locator('.pill.bad', { hasText: 'Restricted by WhatsApp' }).waitFor();
  const text = await second.textContent();
  assert.match(text, /WhatsApp has temporarily restricted this number until .+\d.+(, because .+)?\./);
  assert.match(text, /Quillomar will not send from it or reconnect it until then/);
  await page.waitForFunction(() => /1 of 2 numbers connected/.test(document.getElementById('connPill').textContent));
  // With two numbers the composer asks which one sends.
  assert.equal(await page.$eval('#fromField', (e) => e.hidden), false);
  assert.deepEqual(await page.$$eval('#fromSel option', (os) => os.map((o) => o.textContent)),
    ['— choose a number —', 'Shop <A> · +mock1', 'Shop B · restricted by WhatsApp']);
  assert.equal(await page.getAttribute('#connPill', 'class'), 'pill warn');
  await shot(page, 'screens-accounts-restricted');

  // A second name equal to the first is refused inside the dialog.
  await page.click('#addAccBtn');
  await page.fill('#accName', 'Shop B');
  await dialogOk(page);
  await page.locator('#dlgBody .dlg-error').waitFor();
  await page.click('#dlgCancel');
  page.problems = page.problems.filter((p) => !/status of 400/.test(p));

  await page.locator('#accountsScreen .acc-card').first().locator('[data-act="unlink"]').click();
  assert.equal(await page.textContent('#dlgTitle'), 'Unlink Shop <A>?');
  await dialogOk(page);
  await dialogClosed(page);

  await second.locator('[data-act="remove"]').click();
  assert.equal(await page.textContent('#dlgTitle'), 'Remove Shop B?');
  await dialogOk(page);
  await page.waitForFunction(() => document.querySelectorAll('#accountsScreen .acc-card').length === 1);
  assert.match(await page.textContent('#connPill'), /Connected/);
  await noProblems(page);
  await page.context().close();
});

test('screens: contacts: add, import CSV and XLSX by the file chooser, search, tag, opt out, group import', async () => {
  const page = await open({ tab: 'contacts' });
  await page.fill('#ccInput', '');
  await page.type('#ccInput', '+6 0x');
  assert.equal(await page.inputValue('#ccInput'), '60');

  await page.fill('#onePhone', '0123456781');
  await page.fill('#oneName', 'Ali Baba');
  await page.press('#oneName', 'Enter');
  await toastSeen(page, 'Contact added.', false);
  await page.locator('#ctTable td', { hasText: '+60123456781' }).waitFor();
  await page.fill('#onePhone', '0123456781');
  await page.click('#oneAddBtn');
  await toastSeen(page, 'This number is already in your contacts. Nothing was changed.');

  await page.click('#importBtn');
  await toastSeen(page, 'Choose a CSV or Excel file first, or drag one onto this page.', true);

  const csv = path.join(WORK, 'customers.csv');
  fs.writeFileSync(csv, 'phone,name,city,tags\n0123456782,Siti,Ipoh,VIP\n0123456783,Chen,KL,"VIP, KL"\n0123456784,Raju,Penang,\n12,Bad,X,\n');
  let chooser = page.waitForEvent('filechooser');
  await page.click('#chooseFileBtn');
  await (await chooser).setFiles(csv);
  assert.equal(await page.textContent('#fileName'), 'customers.csv');
  await page.fill('#importTag', 'March');
  await page.click('#importBtn');
  // The preview comes first: nothing is written until Import.
  await page.locator('#impCounts').waitFor();
  assert.equal(await page.textContent('#dlgTitle'), 'customers.csv');
  assert.equal(await page.textContent('#impCounts'), '3 new, 0 already in contacts (updated), 0 repeated rows, 1 skipped, 0 empty rows.');
  assert.match(await page.textContent('#dlgBody tr[data-status="invalid"]'), /12.*Skipped: too short/);
  await shot(page, 'screens-dialog-import-preview');
  await dialogOk(page);
  await page.locator('#skippedLink').waitFor();
  assert.match(await page.textContent('#dlgBody'), /3 contact\(s\) imported: 3 new, 0 updated, 0 repeated rows\./);
  assert.doesNotMatch(await page.textContent('#dlgBody'), /6\.01E\+10/, 'no spreadsheet hint without such a value');
  const download = page.waitForEvent('download');
  await page.click('#skippedLink');
  const skipped = fs.readFileSync(await (await download).path(), 'utf8');
  assert.equal(skipped, '\ufeffRow,phone,name,city,tags,Reason\n5,12,Bad,X,,too short\n');
  await dialogOk(page);
  await dialogClosed(page);
  assert.equal(await page.textContent('#fileName'), 'No file chosen');
  assert.equal(await page.inputValue('#importTag'), '');

  // A file in the Windows code page and a contact card: the page sends what it
  // cannot read as UTF-8 as bytes, and the names arrive as written.
  const shapes = [
    ['legacy.csv', Buffer.from('phone,name\r0123456790,Jos\xe9 M\xfcller\r', 'latin1'), 'José Müller'],
    ['phone.vcf', Buffer.from('BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card Person\r\nTEL;TYPE=CELL:0123456791\r\nEND:VCARD\r\n'), 'Card Person'],
  ];
  for (const [name, bytes, shown] of shapes) {
    const file = path.join(WORK, name);
    fs.writeFileSync(file, bytes);
    chooser = page.waitForEvent('filechooser');
    await page.click('#chooseFileBtn');
    await (await chooser).setFiles(file);
    await page.click('#importBtn');
    await page.locator('#impCounts').waitFor();
    assert.match(await page.textContent('#dlgBody tr[data-status="new"]'), new RegExp(shown));
    await dialogOk(page);
    await page.locator('#dlgBody .okbox', { hasText: '1 contact(s) imported: 1 new, 0 updated' }).waitFor();
    await dialogOk(page);
    await dialogClosed(page);
    const list = await page.evaluate((n) => fetch('/api/contacts?q=' + encodeURIComponent(n)).then((r) => r.json()), shown);
    assert.equal(list.matching, 1, name);
    // Out again, so the counts the steps below check stay theirs.
    await page.evaluate((id) => fetch('/api/contacts/' + id, { method: 'DELETE', headers: { 'X-Quillomar': '1' } }), list.rows[0].id);
  }

  // A phone column no rule knows: Import waits until it is chosen.
  const odd = path.join(WORK, 'odd.csv');
  fs.writeFileSync(odd, 'Ref\n0123456782\n');
  chooser = page.waitForEvent('filechooser');
  await page.click('#chooseFileBtn');
  await (await chooser).setFiles(odd);
  await page.click('#importBtn');
  await page.locator('#impCounts').waitFor();
  assert.equal(await page.isDisabled('#dlgOk'), true);
  await page.selectOption('#impPhone', '1');
  await page.waitForFunction(() => /^0 new, 1 already in contacts/.test(document.getElementById('impCounts').textContent));
  assert.equal(await page.isDisabled('#dlgOk'), false);
  await dialogOk(page);
  await page.locator('#dlgBody .okbox', { hasText: '1 contact(s) imported: 0 new, 1 updated' }).waitFor();
  await dialogOk(page);
  await dialogClosed(page);

  chooser = page.waitForEvent('filechooser');
  await page.click('#chooseFileBtn');
  await (await chooser).setFiles(path.join(ROOT, 'tests', 'contacts', 'fixtures', 'sheetjs_shared.xlsx'));
  await page.click('#importBtn');
  await page.locator('#impCounts').waitFor();
  await dialogOk(page);
  await page.locator('#dlgBody', { hasText: '2 contact(s) imported' }).waitFor();
  await dialogOk(page);
  await dialogClosed(page);
  await page.waitForFunction(() => document.querySelector('#ctFigures .figure b').textContent === '6');

  // Search narrows the list after a short pause.
  await page.fill('#ctSearch', '123456782');
  await page.waitForFunction(() => document.querySelectorAll('#ctTable tbody tr').length === 1);
  const row = page.locator('#ctTable tbody tr').first();
  assert.match(await row.textContent(), /Siti/);
  await row.locator('[data-act="edit"]').click();
  assert.equal(await page.textContent('#dlgTitle'), 'Siti');
  assert.match(await page.inputValue('#ctTags'), /VIP/);
  await page.fill('#ctTags', 'VIP, Gold');
  await page.check('#ctOut');
  await dialogOk(page);
  await dialogClosed(page);
  await row.locator('.pill.bad', { hasText: 'Opted out' }).waitFor();
  assert.match(await row.textContent(), /Gold/);
  assert.match(await row.textContent(), /opted out by hand on /);
  await page.fill('#ctSearch', 'nobody-like-this');
  await page.locator('#ctTable', { hasText: 'No contact matches your search.' }).waitFor();
  await page.fill('#ctSearch', '');
  await page.selectOption('#ctTag', 'Gold');
  await page.waitForFunction(() => document.querySelectorAll('#ctTable tbody tr').length === 1);
  await page.selectOption('#ctTag', '');

  // Group import: only admin groups are offered; Import needs the agreement.
  await page.click('#groupBtn');
  await page.waitForFunction(() => !document.getElementById('grpSel').disabled);
  const options = await page.$$eval('#grpSel option', (os) => os.map((o) => [o.textContent, o.disabled]));
  assert.deepEqual(options, [['VIP customers (6 numbers, 2 hidden)', false], ['Shop staff (0 numbers)', false], ['Taman Jaya residents (4 numbers)', true]]);
  await dialogOk(page);
  await page.waitForFunction(() => /Import from “VIP customers”/.test(document.getElementById('dlgTitle').textContent));
  assert.match(await page.textContent('#dlgBody'), /6 numbers: 6 new, 0 already known\. 2 members hide their number/);
  assert.equal(await page.inputValue('#grpTag'), 'VIP customers');
  await shot(page, 'screens-dialog-group-import');
  assert.equal(await page.isDisabled('#dlgOk'), true);
  await page.check('#grpAgree');
  assert.equal(await page.isDisabled('#dlgOk'), false);
  assert.equal(await page.textContent('#grpCount'), '6 contacts will be added.');
  await page.uncheck('#grpAll');
  assert.equal(await page.isDisabled('#dlgOk'), true, 'nobody ticked');
  await page.locator('#dlgBody .grpPick').nth(0).check();
  await page.locator('#dlgBody .grpPick').nth(1).check();
  assert.equal(await page.textContent('#grpCount'), '2 contacts will be added.');
  await page.uncheck('#grpAgree');
  assert.equal(await page.isDisabled('#dlgOk'), true, 'the agreement is needed');
  await page.check('#grpAgree');
  await dialogOk(page);
  await toastSeen(page, '2 contacts added from “VIP customers”.');
  await page.waitForFunction(() => document.querySelector('#ctFigures .figure b').textContent === '8');
  await shot(page, 'screens-contacts-list');
  await noProblems(page);
  await page.context().close();
});

test('screens: send: placeholders, a template, a scheduled and an immediate campaign to done', async () => {
  const page = await open({ tab: 'send' });
  await page.waitForFunction(() => document.querySelector('#phChips [data-var="city"]'));
  await page.fill('#campName', 'Promo one');
  await page.fill('#campBody', 'Hi ');
  await page.click('#phChips [data-var="name"]');
  await page.type('#campBody', ' from {city}, {Name}!');
  assert.equal(await page.inputValue('#campBody'), 'Hi {name} from {city}, {Name}!');
  assert.equal(await page.textContent('#phWarn'), '{Name} is not a column in your contacts, so it will be sent exactly as written. Write the column as it is spelt: {name}');
  assert.equal(await page.$$eval('#preview mark.ph.bad', (m) => m.map((x) => x.textContent).join()), '{Name}');
  assert.match(await page.textContent('#previewWho'), /· as .+ sees it/);
  assert.match(await page.textContent('#bodyCount'), /\(30 characters\)/);

  // Save as a template with a gap of 45 s stored elsewhere: it comes back as 1 per minute.
  await page.selectOption('#speedSel', '60');
  await page.click('#saveTplBtn');
  await toastSeen(page, 'Template “Promo one” saved.');
  assert.equal(await page.isVisible('#delTplBtn'), true);
  await page.click('#saveTplBtn');
  await toastSeen(page, 'Template “Promo one” updated.');
  sql("UPDATE templates SET gap_sec = 45 WHERE name = 'Promo one'");
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#tplSel option[value]:not([value=""])'));
  assert.equal(await page.inputValue('#campBody'), 'Hi {name} from {city}, {Name}!', 'the draft survives a reload');
  await page.fill('#campName', '');
  await page.fill('#campBody', '');
  await page.selectOption('#speedSel', '3');
  await page.selectOption('#tplSel', { label: 'Promo one' });
  assert.equal(await page.inputValue('#campName'), 'Promo one');
  assert.equal(await page.inputValue('#campBody'), 'Hi {name} from {city}, {Name}!');
  assert.equal(await page.inputValue('#speedSel'), '60');

  await page.click('#testBtn');
  await toastSeen(page, /^Test sent to your own number \(\+.+\)\. Check WhatsApp on your phone\.$/, false);

  // Checks before sending.
  await page.fill('#campName', '');
  await page.click('#sendBtn');
  await toastSeen(page, 'Give the campaign a name.', true);

  // A scheduled campaign to the KL tag, a few seconds ahead.
  await page.fill('#campName', 'Later to KL');
  await page.fill('#campBody', 'Hello {name}');
  await page.selectOption('#speedSel', '3');
  await page.click('#tagPick [data-tag="KL"]');
  await page.waitForFunction(() => /^Send to 1 contact$/.test(document.getElementById('sendBtn').textContent));
  assert.match(await page.textContent('#estimate'), /^1 message at 20 per minute takes under a minute\.$/);
  await page.check('#whenLater');
  assert.notEqual(await page.inputValue('#whenAt'), '', 'Later fills in an hour from now');
  await page.evaluate(() => {
    const d = new Date(Date.now() - 60000);
    const p = (n) => String(n).padStart(2, '0');
    document.getElementById('whenAt').value = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
  });
  await page.click('#sendBtn');
  await toastSeen(page, 'That time is in the past.', true);
  await page.evaluate(() => {
    const d = new Date(Date.now() + 6000);
    const p = (n) => String(n).padStart(2, '0');
    const el = document.getElementById('whenAt');
    el.step = '1';
    el.value = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  });
  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  assert.equal(await page.textContent('#dlgTitle'), 'Send “Later to KL”?');
  const confirm = await page.textContent('#dlgBody');
  assert.match(confirm, /^To KL: 1 person/);
  assert.match(confirm, /20 per minute · under a minute/);
  assert.match(confirm, /Starts .+\. Keep the app open at that time\./);
  await shot(page, 'screens-dialog-send');
  await dialogOk(page);
  await toastSeen(page, 'Queued for 1 contact(s).');
  assert.equal(await page.inputValue('#campName'), '', 'the composer is cleared');
  assert.equal(await page.$eval('#tagPick [data-tag="KL"]', (b) => b.classList.contains('on')), true, 'the tags stay');
  const later = page.locator('#campaignList .camp', { hasText: 'Later to KL' });
  await later.locator('.pill.warn', { hasText: 'Scheduled ·' }).waitFor();
  await shot(page, 'screens-send-scheduled');

  // An immediate campaign to everyone.
  await page.click('#tagPick [data-tag=""]');
  await page.fill('#campName', 'Now to all');
  await page.fill('#campBody', 'Hi {name}, our shop in {city} is open.');
  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  assert.match(await page.textContent('#dlgBody'), /Starts right away\./);
  await dialogOk(page);
  await toastSeen(page, /Queued for \d contact\(s\)\./);
  const now = page.locator('#campaignList .camp', { hasText: 'Now to all' });
  await now.locator('.pill.info', { hasText: 'Sending' }).waitFor({ timeout: 10000 });
  await later.locator('.pill', { hasText: /^Completed$/ }).waitFor({ timeout: 20000 });
  await later.locator('[data-act="recips"]').click();
  await later.locator('table.recips td', { hasText: 'Chen' }).waitFor();
  assert.match(await later.locator('table.recips tbody tr').first().textContent(), /^\+60123456783Chen(Sent|Delivered|Read)\w{3} \d+, \d{4}/);
  assert.match(await later.textContent(), /Hide recipients/);
  await now.locator('.pill', { hasText: /^Completed$/ }).waitFor({ timeout: 90000 });
  assert.match(await now.textContent(), /Sent \d of \d/);
  assert.equal(await now.locator('.progress .p-sent').evaluate((e) => e.style.width), '100%');

  // Use again copies the campaign back into the composer.
  await later.locator('[data-act="again"]').click();
  await toastSeen(page, 'Copied into the form above.');
  assert.equal(await page.inputValue('#campName'), 'Later to KL');
  assert.equal(await page.$eval('#tagPick [data-tag="KL"]', (b) => b.classList.contains('on')), true);
  await shot(page, 'screens-send-done');

  // A slow campaign: pause, resume, and delete with its unsent messages.
  await page.click('#tagPick [data-tag=""]');
  await page.fill('#campName', 'Slow one');
  await page.selectOption('#speedSel', '3600');
  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  await dialogOk(page);
  await toastSeen(page, /Queued for \d contact\(s\)\./);
  const slow = page.locator('#campaignList .camp', { hasText: 'Slow one' });
  assert.match(await slow.locator('.hint').first().textContent(), /1 every 60 minutes · to everyone/);
  await slow.locator('[data-act="pause"]').click();
  await slow.locator('.pill.warn', { hasText: 'Paused' }).waitFor();
  await slow.locator('[data-act="resume"]').click();
  await slow.locator('[data-act="pause"]').waitFor();
  await slow.locator('[data-act="delete"]').click();
  assert.equal(await page.textContent('#dlgTitle'), 'Delete this campaign?');
  assert.match(await page.textContent('#dlgBody'), /^“Slow one” and its results will be removed\. \d+ unsent message\(s\) will be cancelled\.$/);
  await dialogOk(page);
  await slow.waitFor({ state: 'detached' });
  await noProblems(page);
  await page.context().close();
});

// Hours that leave out the present moment, and a limit the number has reached:
// both campaigns wait and say why; nothing of them is left for later tests.
test('screens: sending hours and a daily limit', async () => {
  // The hours start two hours from now, so the campaign waits for them.
  const page = await open({ tab: 'send' });
  await page.waitForFunction(() => S.recipients > 0);
  const hhmm = (d) => String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  const from = hhmm(new Date(Date.now() + 2 * 3600000)), until = hhmm(new Date(Date.now() + 3 * 3600000));
  assert.equal(await page.isChecked('#winOn'), false, 'off by default');
  assert.equal(await page.isDisabled('#winFrom'), true);
  await page.check('#winOn');
  await page.fill('#winFrom', from);
  await page.fill('#winUntil', from);
  await page.fill('#campName', 'Evening hours');
  await page.fill('#campBody', 'Hi {name}');
  await page.selectOption('#speedSel', '3600');
  await page.click('#sendBtn');
  await toastSeen(page, 'The sending hours must start and end at different times', true);
  await page.fill('#winUntil', until);
  // Two hours of messages at one an hour fit in one hour a day: a day and an hour.
  // The server's figures for the composer as it stands come first.
  await page.waitForFunction(() => S.estimateFor === estimateQuery());
  const recipients = await page.evaluate(() => S.recipients);
  await page.evaluate(() => { S.recipients = 2; drawEstimate(); });
  assert.match(await page.textContent('#estimate'), /^2 messages at 1 every 60 minutes takes about 25 h\. Keep this computer on/);
  await page.evaluate((n) => { S.recipients = n; drawEstimate(); }, recipients);
  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  assert.match(await page.textContent('#dlgBody'), /Only sends between .+ and .+, so the first message goes out at .+\./);
  await shot(page, 'screens-dialog-send-hours');
  await dialogOk(page);
  await toastSeen(page, /Queued for \d contact\(s\)\./);
  const hours = page.locator('#campaignList .camp', { hasText: 'Evening hours' });
  await hours.locator('.pill.warn', { hasText: /^Waits for its sending hours \(from .+\)$/ }).waitFor();
  assert.match(await hours.locator('.hint').first().textContent(), /· between .+ and .+/);
  assert.equal(await page.isChecked('#winOn'), true, 'the hours stay for the next campaign');
  await shot(page, 'screens-send-waiting-hours');

  // A limit the number has reached today.
  await tab(page, 'accounts');
  const card = page.locator('#accountsScreen .acc-card').first();
  assert.equal(await card.locator('.cap-input').inputValue(), '0');
  const sentToday = (await (await fetch(BASE + '/api/accounts')).json()).accounts[0].sentToday;
  assert.ok(sentToday > 0, 'the earlier campaigns sent today');
  assert.match(await card.locator('.acc-cap').textContent(), new RegExp(`Sent today: ${sentToday}$`));
  await card.locator('.cap-input').fill('10001');
  await card.locator('.cap-input').press('Enter');
  await toastSeen(page, 'The daily limit must be a whole number from 0 to 10000', true);
  page.problems = page.problems.filter((p) => !/status of 400/.test(p));
  await card.locator('.cap-input').fill(String(sentToday));
  await card.locator('.cap-input').press('Enter');
  await toastSeen(page, 'Daily limit saved.', false);
  await card.locator('.acc-cap', { hasText: `Sent today: ${sentToday} of ${sentToday}` }).waitFor();
  await card.locator('.pill.warn', { hasText: 'Limit reached; its campaigns go on after midnight' }).waitFor();
  await shot(page, 'screens-accounts-daily-limit');

  await tab(page, 'send');
  await page.uncheck('#winOn');
  await page.fill('#campName', 'Over the limit');
  await page.fill('#campBody', 'Hi {name}');
  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  assert.doesNotMatch(await page.textContent('#dlgBody'), /Only sends between/);
  await dialogOk(page);
  const limit = new RegExp(`^Waiting · .+ reached its daily limit of ${sentToday}; sends again tomorrow$`);
  const limited = page.locator('#campaignList .camp', { hasText: 'Over the limit' });
  await limited.locator('.pill.warn', { hasText: limit }).waitFor();
  await hours.locator('.pill.warn', { hasText: limit }).waitFor();
  await shot(page, 'screens-send-waiting-limit');

  // Use again brings the hours back.
  await hours.locator('[data-act="again"]').click();
  assert.equal(await page.isChecked('#winOn'), true);
  assert.equal(await page.inputValue('#winFrom'), from);
  assert.equal(await page.inputValue('#winUntil'), until);
  await page.uncheck('#winOn');
  for (const camp of [hours, limited]) {
    await camp.locator('[data-act="delete"]').click();
    await dialogOk(page);
    await camp.waitFor({ state: 'detached' });
  }
  await page.evaluate(() => api('PATCH', '/api/accounts/1', { dailyCap: 0 }));
  await noProblems(page);
  await page.context().close();
});

test('screens: inbox: answer a reply, mark one done, then all', async () => {
  // The mock numbers answer every campaign message; one more reply, by hand.
  sql("INSERT INTO inbox (phone, body, direction, account_id, received_at) VALUES " +
    "('60123456781', 'Is the promo still on?', 'in', 1, datetime('now', '-2 minutes'))");
  const page = await open({ tab: 'send' });
  await page.waitForFunction(() => !document.getElementById('inboxBadge').hidden && Number(document.getElementById('inboxBadge').textContent) >= 2);
  const badge = async () => Number(await page.textContent('#inboxBadge'));
  const before = await badge();
  await tab(page, 'inbox');
  const first = page.locator('#inboxTable tr', { hasText: 'Is the promo still on?' });
  await first.waitFor();
  assert.equal(await first.evaluate((r) => r.classList.contains('fresh')), true);
  await first.locator('[data-act="reply"]').click();
  assert.equal(await page.textContent('#dlgTitle'), 'Reply to Ali Baba');
  await page.fill('#replyText', '   ');
  await dialogOk(page);
  await page.locator('#dlgBody .dlg-error', { hasText: 'The reply was empty, so nothing was sent.' }).waitFor();
  await page.fill('#replyText', 'Yes, until Sunday.');
  await shot(page, 'screens-dialog-reply');
  await dialogOk(page);
  await toastSeen(page, 'Reply sent.');
  await page.locator('#inboxTable tr.out', { hasText: 'You → Ali Baba' }).waitFor();
  await page.waitForFunction((n) => Number(document.getElementById('inboxBadge').textContent) < n, before);

  // Search, then Done on one reply; Mark all as done clears the rest.
  await page.fill('#inboxSearch', 'Chen');
  const shown = await page.locator('#inboxTable tbody tr').count();
  assert.ok(shown >= 1);
  const id = await page.locator('#inboxTable tr.fresh').first().getAttribute('data-row');
  await page.locator(`#inboxTable tr[data-row="${id}"] [data-act="done"]`).click();
  await page.waitForFunction((i) => !document.querySelector(`#inboxTable tr[data-row="${i}"]`).classList.contains('fresh'), id);
  await page.fill('#inboxSearch', '');
  await page.click('#markAllBtn');
  await page.waitForFunction(() => document.getElementById('inboxBadge').hidden);
  assert.equal(await page.isVisible('#markAllBtn'), false);
  assert.equal(await page.locator('#inboxTable tr.fresh').count(), 0);
  assert.match(await page.getAttribute('#inboxExport', 'href'), /^\/api\/inbox\.csv(\?account=1)?$/);
  const dl = page.waitForEvent('download');
  await page.click('#inboxExport');
  const file = await (await dl).path();
  assert.match(fs.readFileSync(file, 'utf8'), /Yes, until Sunday\./);
  await shot(page, 'screens-inbox');
  await noProblems(page);
  await page.context().close();
});

test('screens: reports and exports', async () => {
  const page = await open({ tab: 'reports' });
  await page.locator('#repFigures .figure').first().waitFor();
  assert.match(await page.textContent('#repFigures'), /sent in 2 campaigns/);
  await page.locator('#chartBox svg.chart').waitFor();
  assert.match(await page.getAttribute('#chartBox svg', 'aria-label'), /^Messages sent per day, last 30 days\. Total \d+\.$/);
  await page.locator('#chartBox .slot').last().hover();
  assert.match(await page.textContent('#chartTip'), /sent/);
  const rows = await page.$$eval('#repCamps tbody tr', (rs) => rs.map((r) => r.cells[0].textContent));
  assert.deepEqual(rows.sort(), ['Later to KL', 'Now to all']);
  await page.click('details summary');
  assert.equal(await page.locator('#dayTable tbody tr').count(), 30);

  // The campaign export and the contacts export download their CSV files.
  await tab(page, 'send');
  let dl = page.waitForEvent('download');
  await page.locator('#campaignList .camp', { hasText: 'Now to all' }).locator('a', { hasText: 'Export' }).click();
  assert.match(fs.readFileSync(await (await dl).path(), 'utf8'), /60123456781/);
  await tab(page, 'contacts');
  dl = page.waitForEvent('download');
  await page.click('#contactsScreen a[href="/api/contacts.csv"]');
  assert.match(fs.readFileSync(await (await dl).path(), 'utf8'), /Siti/);
  await tab(page, 'reports');
  await shot(page, 'screens-reports');
  await noProblems(page);
  await page.context().close();
});

// The update banner, the About rows and the automatic update at load, with the
// update routes answered by the test: once per browser session.
test('screens: an available update shows the banner and installs once per session', async () => {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  const ctx = page.context();
  let posts = 0, held = null;
  const refuse = (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"no update to apply"}' });
  await ctx.route('**/api/update', (route) => {
    if (route.request().method() === 'POST') {
      // The first one is held so the cover can be read; it then fails, and the page reloads.
      if (++posts === 1) { held = route; return; }
      return refuse(route);
    }
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ current: '1.25.2', latest: '1.26.0', available: true, notes: 'Faster imports' }) });
  });
  await page.goto(BASE + '/');
  await page.waitForFunction(() => /Updating Quillomar to version 1\.26\.0/.test(document.body.textContent));
  assert.match(await page.textContent('body'), /The new version is being downloaded\./);
  await refuse(held);
  await page.waitForFunction(() => document.getElementById('updBanner') && !document.getElementById('updBanner').hidden, null, { timeout: 10000 });
  assert.equal(posts, 1);
  assert.match(await page.textContent('#updBanner'), /A new version of Quillomar is available \(1\.26\.0\)\.Faster imports/);
  await tab(page, 'connection');
  assert.equal(await page.textContent('#aboutLatest'), '1.26.0 (update available)');
  assert.equal(await page.isVisible('#aboutUpdBtn'), true);
  await page.click('#aboutUpdBtn');
  assert.equal(await page.textContent('#dlgTitle'), 'Update Quillomar?');
  await dialogOk(page);
  await toastSeen(page, 'no update to apply', true);
  assert.equal(posts, 2);
  assert.equal(await page.isDisabled('#updNowBtn'), false);
  await ctx.close();
});

// A build that can verify no update says so, instead of failing checks.
test('screens: updates off in this build', async () => {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  await page.context().route('**/api/update', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ current: '1.25.2', available: false, off: true }) }));
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  await tab(page, 'connection');
  await page.waitForFunction(() => document.getElementById('aboutLatest').textContent !== '');
  assert.equal(await page.textContent('#aboutLatest'), 'Updates are off in this build');
  await page.click('#checkUpdBtn');
  await toastSeen(page, 'Updates are off in this build', false);
  assert.equal(await page.isVisible('#updBanner'), false);
  await page.context().close();
});

test('screens: each screen in three languages, light and dark', async () => {
  for (const lang of ['en', 'zh', 'ms']) {
    for (const scheme of ['light', 'dark']) {
      const page = await open({ storage: { lang }, colorScheme: scheme, tab: 'send' });
      await page.waitForFunction(() => document.querySelector('#campaignList .camp'));
      for (const name of TABS) {
        await tab(page, name);
        if (name === 'reports') await page.locator('#chartBox svg').waitFor();
        if (name === 'connection') await page.locator('#dataTable tr').first().waitFor();
        await sleep(150);
        await shot(page, `screen-${name}-${lang}-${scheme}`);
      }
      if (lang !== 'en') {
        // Nothing the screens drew is left in English.
        const english = await page.evaluate(() => {
          const left = [];
          const skip = 'script, style, .brand, .lang-wrap, td, option, .chip, .camp-name, h3, #preview, .muted code, code, a[href^="/api/"]';
          for (const root of ['accountsScreen', 'composer', 'campaignList', 'contactsScreen', 'inboxScreen', 'reportsScreen', 'settingsScreen']) {
            const w = document.createTreeWalker(document.getElementById(root), NodeFilter.SHOW_TEXT);
            for (let n = w.nextNode(); n; n = w.nextNode()) {
              const s = n.nodeValue.trim();
              if (!s || n.parentElement.closest(skip)) continue;
              const tr = WORDS[s] && WORDS[s][LANG === 'zh' ? 0 : 1];
              if (tr && tr !== s) left.push(s);
            }
          }
          return left;
        });
        assert.deepEqual(english, [], lang);
      }
      await noProblems(page);
      await page.context().close();
    }
  }
});

test('screens: settings: counts, clearing, the support file, the update check', async () => {
  const page = await open({ tab: 'connection' });
  await page.locator('#dataTable tr').first().waitFor();
  const counts = await page.$$eval('#dataTable tr', (rs) => rs.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
  assert.deepEqual(counts.map((c) => c[0]), ['Campaign history', 'Replies', 'Contacts', 'Saved templates']);
  assert.deepEqual([counts[0][1], counts[2][1], counts[3][1]], ['2', '8', '1']);
  assert.ok(Number(counts[1][1]) >= 2, 'replies: ' + counts[1][1]);
  assert.match(await page.textContent('#dataFolder'), /^Data folder: .+ \(\d+\.\d MB\)$/);
  assert.equal(await page.textContent('#aboutServer'), 'Not set up');
  assert.equal(await page.isVisible('#srvPill'), false);

  await page.click('#dataTable [data-clear="templates"]');
  assert.equal(await page.textContent('#dlgTitle'), 'Clear saved templates?');
  assert.match(await page.textContent('#dlgBody'), /Every saved template\.This cannot be undone\./);
  await dialogOk(page);
  await toastSeen(page, 'Cleared.');
  await page.waitForFunction(() => document.querySelector('#dataTable [data-clear="templates"]').disabled);
  assert.equal(await page.$$eval('#tplSel option', (o) => o.length), 1, 'the template picker is emptied');

  const dl = page.waitForEvent('download');
  await page.click('#supportLink');
  const zip = fs.readFileSync(await (await dl).path());
  assert.equal(zip.subarray(0, 2).toString(), 'PK');

  await page.click('#checkUpdBtn');
  await toastSeen(page, /Could not reach the update server|You have the latest version|Could not check for updates/);
  assert.equal(await page.textContent('#aboutVersion'), '1.25.2');
  assert.match(await page.textContent('#verTag'), /^· v1\.25\.2$/);
  assert.equal(await page.title(), 'Quillomar v1.25.2 by Ovenbird Studio');

  // Clearing the contacts empties the list; Delete all then only says so.
  await page.click('#dataTable [data-clear="contacts"]');
  await dialogOk(page);
  await toastSeen(page, 'Cleared.');
  await page.waitForFunction(() => document.querySelector('#dataTable [data-clear="contacts"]').disabled);
  await tab(page, 'contacts');
  await page.waitForFunction(() => document.querySelector('#ctFigures .figure b').textContent === '0');
  await page.click('#ctDeleteAll');
  await toastSeen(page, 'There are no contacts to delete.');
  assert.equal(await page.evaluate(() => document.getElementById('dlg').open), false);
  await noProblems(page);
  await page.context().close();
});

startOwnServer().then(run, (e) => { console.log('FAIL own server: ' + e.message + '\n0 passed, 1 failed'); process.exit(1); });
