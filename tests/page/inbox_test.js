// The inbox with two numbers, against a server of its own: the picker, the
// table and the tab badge always speak of the same rows, also while the
// numbers are still loading, and a reply keeps its row where it was.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { test, run, openPage, shot, sleep, startOwnServer } = require('./harness');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-inbox-'));
const DATA = path.join(WORK, 'data');
let BASE = '';

function sql(statement) {
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(DATA, 'app.db'), statement]);
}

// Number 1 has one reply, number 2 the two newest; all not yet done.
const REPLIES = [
  [1, '60123456781', 'Where is my order?', 30],
  [2, '60123456782', 'Do you deliver to Penang?', 20],
  [2, '60123456783', 'Thanks!', 10]
];
const idsOf = {};

async function learnIds() {
  const rows = (await (await fetch(BASE + '/api/inbox')).json()).rows;
  for (const k of Object.keys(idsOf)) delete idsOf[k];
  for (const row of rows) (idsOf[row.account_id] = idsOf[row.account_id] || []).push(row.id);
}

async function seed() {
  const r = await fetch(BASE + '/api/accounts', { method: 'POST', headers: { 'X-Quillomar': '1', 'Content-Type': 'application/json' }, body: JSON.stringify({ label: 'Shop Two' }) });
  assert.ok(r.ok, 'second number: ' + r.status);
  for (const [acc, phone, body, ago] of REPLIES) {
    sql(`INSERT INTO inbox (phone, body, direction, account_id, received_at) VALUES ('${phone}', '${body}', 'in', ${acc}, datetime('now', '-${ago} minutes'))`);
  }
  await learnIds();
}

// Records what the inbox shows after every change of the document, before it
// is painted; the first answer of the numbers comes late, as on a slow start.
async function open() {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  const ctx = page.context();
  await ctx.addInitScript(() => {
    sessionStorage.setItem('tab', 'inbox');
    window.__seen = [];
    document.addEventListener('DOMContentLoaded', () => {
      const note = () => {
        const pick = document.getElementById('inboxPicker'), table = document.getElementById('inboxTable');
        if (!pick || !table) return;
        const badge = document.getElementById('inboxBadge');
        window.__seen.push({
          picker: pick.hidden ? null : pick.value,
          rows: [...table.querySelectorAll('tr[data-row]')].map((tr) => tr.dataset.row),
          bold: table.querySelectorAll('tr.fresh').length,
          drawn: !!table.firstChild,
          badge: badge.hidden ? 0 : Number(badge.textContent)
        });
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
  });
  let first = true;
  await ctx.route('**/api/accounts', async (route) => {
    if (first) { first = false; await sleep(1500); }
    await route.continue();
  });
  await page.goto(BASE + '/');
  return page;
}

// Every drawn table shows rows of the picked number only, once the picker is
// there, and as many bold rows as the badge counts.
async function checkSeen(page) {
  await learnIds();
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.length > 0);
  for (const s of seen) {
    if (!s.drawn) continue;
    assert.notEqual(s.picker, null, 'a table drawn before the picker: ' + JSON.stringify(s));
    if (s.picker !== '0') for (const id of s.rows) assert.ok(idsOf[s.picker].includes(id), 'row of another number: ' + JSON.stringify(s));
    assert.equal(s.badge, s.bold, 'badge and bold rows: ' + JSON.stringify(s));
  }
}

async function shows(page, picker, rows) {
  await page.waitForFunction(([p, r]) => {
    const sel = document.getElementById('inboxPicker');
    const ids = [...document.querySelectorAll('#inboxTable tr[data-row]')].map((tr) => tr.dataset.row).sort();
    return !sel.hidden && sel.value === p && JSON.stringify(ids) === JSON.stringify(r.slice().sort());
  }, [picker, rows], { timeout: 10000 });
}

test('inbox: the picker, the table and the badge show one view from the first paint', async () => {
  BASE = await startOwnServer({ work: WORK, data: DATA, ready: async (base) => (await fetch(base + '/api/accounts')).ok });
  await seed();
  const page = await open();
  await shows(page, '1', idsOf[1]);
  assert.equal(await page.textContent('#inboxBadge'), '1');
  assert.match(await page.textContent('#inboxOthers'), /^2 new replies on your other numbers\. Show all numbers$/);
  await shot(page, 'inbox-one-number-of-two');
  await page.click('#inboxAllBtn');
  await shows(page, '0', [...idsOf[1], ...idsOf[2]]);
  assert.equal(await page.textContent('#inboxBadge'), '3');
  assert.equal(await page.isVisible('#inboxOthers'), false);
  await page.selectOption('#inboxPicker', '2');
  await shows(page, '2', idsOf[2]);
  assert.equal(await page.textContent('#inboxBadge'), '2');
  await checkSeen(page);
  await page.context().close();
});

test('inbox: a reply keeps its row in view, and the badge follows the table', async () => {
  // The view chosen above is forgotten: a new tab starts on the first number.
  const page = await open();
  const first = page.locator('#inboxTable tr[data-row]').first();
  await first.waitFor();
  const id = await first.getAttribute('data-row');
  await first.locator('[data-act="reply"]').click();
  await page.fill('#replyText', 'It left this morning.');
  await page.click('#dlgOk');
  await page.locator('#toasts .toast', { hasText: 'Reply sent.' }).waitFor();
  await page.locator('#inboxTable tr.out', { hasText: 'It left this morning.' }).waitFor();
  assert.equal(await page.locator(`#inboxTable tr[data-row="${id}"]`).count(), 1, 'the row replied to stays');
  await page.waitForFunction(() => document.getElementById('inboxBadge').hidden);
  assert.equal(await page.locator('#inboxTable tr.fresh').count(), 0);
  await checkSeen(page);
  await page.context().close();
});

run();
