// The send screen tells the truth about a send, in headless Chromium against a
// binary of its own: placeholders of known columns, the composer's brace
// notes, estimates that count the daily limit, the confirm step and retry.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { test, run, openPage, startOwnServer } = require('./harness');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-send-'));
const DATA = path.join(WORK, 'data');
let BASE = '';

function sql(statement) { execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(DATA, 'app.db'), statement]); }
async function open() {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  await page.context().addInitScript(() => sessionStorage.setItem('tab', 'send'));
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading') && S.contacts && S.recipients > 0);
  return page;
}

test('send: known columns are never shown as braces, and brace slips are warned about', async () => {
  const page = await open();
  await page.fill('#campBody', 'Hi {name}, {points} points in {city}');
  assert.equal(await page.locator('#preview .preview-text').first().innerText().then((x) => x.split('\n')[0]), 'Hi Abu, 120 points in ');
  assert.equal(await page.isHidden('#phWarn'), true);
  await page.fill('#campBody', 'Hi {{name}} {City} {nope}');
  const warn = await page.textContent('#phWarn');
  assert.match(warn, /Use single braces: \{name\}/);
  assert.match(warn, /Write the column as it is spelt: \{city\}/);
  assert.match(warn, /\{City\}, \{nope\} is not a column in your contacts/);
  await page.context().close();
});

test('send: the estimate counts the daily limit, the sender list shows today, the confirm step shows who and what is missing', async () => {
  const page = await open();
  await page.evaluate(() => api('PATCH', '/api/accounts/1', { dailyCap: 1 }));
  await page.evaluate(() => screens.accounts.load());
  await page.fill('#campName', 'Slow days');
  await page.fill('#campBody', 'Hi {name} in {city}');
  await page.selectOption('#speedSel', '3');
  await page.waitForFunction(() => /the number sends 1 a day/.test(document.getElementById('estimate').textContent));
  const est = await page.textContent('#estimate');
  assert.match(est, /^3 messages at 20 per minute takes about \d+ (h|days).*: the number sends 1 a day\. It should finish around .+\./);
  assert.equal(await page.evaluate(() => todayText({ dailyCap: 5, sentToday: 2 }, ' · ')), ' · sent 2 of 5 today');
  assert.equal(await page.evaluate(() => todayText({ dailyCap: 5, sentToday: 5 }, ' · ')), ' · limit reached today');
  assert.equal(await page.evaluate(() => todayText({ dailyCap: 0, sentToday: 9 }, ' · ')), '');

  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  assert.equal(await page.textContent('#dlgBody .confirm-who'), 'To everyone: 3 people');
  const body = await page.textContent('#dlgBody');
  assert.match(body, /2 people have no city, so their message has nothing there\./);
  assert.match(body, /From: .+sent 0 of 1 today/);
  assert.match(body, /Should finish around /);
  await page.click('#dlgCancel');

  // Sending hours that start later: no "right away" before the first message's time.
  await page.check('#winOn');
  const later = new Date(Date.now() + 2 * 3600000), p = (n) => String(n).padStart(2, '0');
  await page.fill('#winFrom', p(later.getHours()) + ':' + p(later.getMinutes()));
  await page.fill('#winUntil', p((later.getHours() + 1) % 24) + ':' + p(later.getMinutes()));
  await page.click('#sendBtn');
  await page.locator('#dlgBody .confirm-who').waitFor();
  const hours = await page.textContent('#dlgBody');
  assert.match(hours, /so the first message goes out at /);
  assert.doesNotMatch(hours, /Starts right away/);
  await page.click('#dlgCancel');
  await page.uncheck('#winOn');
  await page.evaluate(() => api('PATCH', '/api/accounts/1', { dailyCap: 0 }));
  await page.context().close();
});

test('send: retry counts only the failures a new try can mend', async () => {
  const page = await open();
  const button = await page.evaluate(() => {
    const c = { id: 9, name: 'x', status: 'done', total: 3, sent: 0, failed: 3, retryable: 1, skipped: 0, queued: 0, account_id: 1, tags: '', gap_sec: 10 };
    const box = document.createElement('div');
    box.innerHTML = campaignCard(c);
    return box.querySelector('[data-act="retry"]').textContent;
  });
  assert.equal(button, 'Retry 1 failed');
  await page.context().close();
});

async function seed() {
  BASE = await startOwnServer({ work: WORK, data: DATA, env: { MOCK_FAIL: undefined, MOCK_BAN: undefined },
    ready: async (base) => (await fetch(base + '/api/accounts')).ok });
  sql(`INSERT INTO contacts(phone, name, vars) VALUES ('60111111111', 'Abu', '{"points":"120"}'),
       ('60122222222', 'Siti', '{"city":"KL"}'), ('60133333333', 'Chong', '{}')`);
  const r = await (await fetch(BASE + '/api/recipients?body=' + encodeURIComponent('{city}{name}'))).json();
  assert.deepEqual(r, { count: 3, missing: { city: 2, name: 0 } });
}

seed().then(run, (e) => { console.log('FAIL own server: ' + e.message + '\n0 passed, 1 failed'); process.exit(1); });
