// The page driven by the keyboard alone, against a binary of its own: the tab
// bar's keys, dialogs that hold and give back the focus, and a whole journey
// from a CSV file to a reply without one click.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { test, run, openPage, startOwnServer } = require('./harness');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-keys-'));
const DATA = path.join(WORK, 'data');
let BASE = '';

function sql(statement) { execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(DATA, 'app.db'), statement]); }

async function open() {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading') && S.acc && S.contacts);
  return page;
}

// What has the focus, as a short selector-like text.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.dataset.act ? '[data-act=' + el.dataset.act + ']' : '') +
      (el.dataset.tag !== undefined ? '[data-tag=' + el.dataset.tag + ']' : '') + (el.dataset.var ? '[data-var=' + el.dataset.var + ']' : '');
  });
}

// Presses Tab (or Shift+Tab) until the focus is on an element matching the
// selector; fails when it is not reached within `limit` presses.
async function tabTo(page, selector, { back = false, limit = 80 } = {}) {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${selector}; the focus is on ${await focused(page)}`);
}

const selectedTab = (page) => page.evaluate(() => {
  const on = [...document.querySelectorAll('#tabs [role=tab]')].filter((b) => b.getAttribute('aria-selected') === 'true');
  return on.map((b) => b.dataset.tab).join(',') + '|' + document.querySelector('section.tab.on').id;
});

test('keys: the tab bar is one tab stop; arrows, Home and End move between the tabs and show them', async () => {
  const page = await open();
  await tabTo(page, '#tabs [role=tab]');
  assert.equal(await focused(page), '#tab-send');
  const cases = [
    ['ArrowRight', 'contacts'], ['ArrowRight', 'inbox'], ['ArrowLeft', 'contacts'], ['End', 'connection'],
    ['ArrowRight', 'send'], ['ArrowLeft', 'connection'], ['Home', 'send']
  ];
  for (const [key, want] of cases) {
    await page.keyboard.press(key);
    assert.equal(await selectedTab(page), want + '|' + want, key);
    assert.equal(await focused(page), '#tab-' + want, key);
  }
  const stops = await page.$$eval('#tabs [role=tab]', (bs) => bs.map((b) => b.tabIndex));
  assert.deepEqual(stops, [0, -1, -1, -1, -1, -1], 'only the shown tab is a tab stop');
  const wiring = await page.$$eval('#tabs [role=tab]', (bs) => bs.map((b) => {
    const panel = document.getElementById(b.getAttribute('aria-controls'));
    return panel && panel.getAttribute('role') === 'tabpanel' && panel.getAttribute('aria-labelledby') === b.id;
  }));
  assert.deepEqual(wiring, [true, true, true, true, true, true]);
  await page.keyboard.press('Tab');
  assert.notEqual((await focused(page)).slice(0, 5), '#tab-', 'Tab leaves the bar');
  await page.context().close();
});

test('keys: a dialog is named, keeps the focus inside, closes on Escape and gives the focus back', async () => {
  const page = await open();
  await tabTo(page, '#quitBtn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  assert.equal(await page.evaluate(() => document.getElementById(document.getElementById('dlg').getAttribute('aria-labelledby')).textContent), 'Stop Quillomar?');
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press(key);
      assert.ok(await page.evaluate(() => document.getElementById('dlg').contains(document.activeElement)), key + ' left the dialog: ' + await focused(page));
    }
  }
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('dlg').open);
  assert.equal(await focused(page), '#quitBtn');

  // The language menu: Escape closes it and the focus is back on its button.
  await tabTo(page, '#langBtn', { back: true });
  assert.match(await page.getAttribute('#langBtn', 'aria-label'), /^EN\b/, 'the spoken name starts with the shown text');
  await page.keyboard.press('Enter');
  await page.locator('.lang-menu').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'menuitemradio');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.lang-menu').count(), 0);
  assert.equal(await focused(page), '#langBtn');
  await page.context().close();
});

test('keys: import a CSV, write a message with a placeholder, send it to a tag, then answer a reply in the inbox', async () => {
  const page = await open();
  // Contacts: choose the file with the file button, then import it.
  await tabTo(page, '#tabs [role=tab]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await selectedTab(page), 'contacts|contacts');
  await tabTo(page, '#ccInput');
  await page.keyboard.type('60');
  // On a loaded machine the first Enter can land while the tab is still being
  // drawn; the focus is checked again and Enter pressed once more.
  let chooser = null;
  for (let attempt = 0; attempt < 2 && !chooser; attempt++) {
    await tabTo(page, '#chooseFileBtn');
    const opened = page.waitForEvent('filechooser', { timeout: 10000 }).catch(() => null);
    await page.keyboard.press('Enter');
    chooser = await opened;
  }
  assert.ok(chooser, 'the file button opens the file chooser');
  await chooser.setFiles({ name: 'shop.csv', mimeType: 'text/csv',
    buffer: Buffer.from('phone,name,tags\n0123000001,Aminah,VIP\n0123000002,Ravi,VIP\n0123000003,Mei,\n') });
  assert.equal(await page.textContent('#fileName'), 'shop.csv');
  await tabTo(page, '#importBtn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open && document.getElementById('impCounts'));
  await tabTo(page, '#dlgOk');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open && document.querySelector('#dlgBody .okbox'));
  assert.match(await page.textContent('#dlgBody .okbox'), /^3 contact\(s\) imported/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('dlg').open && S.contacts && S.contacts.total === 3);
  assert.equal(await focused(page), '#importBtn', 'the focus is back where the import started');

  // Tag Mei too; the list is drawn again after the save, and the focus stays on her row.
  const mei = await page.locator('#ctTable tr', { hasText: 'Mei' }).getAttribute('data-ct');
  await tabTo(page, `#ctTable tr[data-ct="${mei}"] [data-act="edit"]`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  assert.equal(await focused(page), '#ctTags');
  await page.keyboard.type('VIP');
  await page.keyboard.press('Enter');
  await page.waitForFunction((id) => !document.getElementById('dlg').open &&
    /VIP/.test(document.querySelector(`#ctTable tr[data-ct="${id}"]`).textContent), mei);
  await page.waitForFunction((id) => document.activeElement === document.querySelector(`#ctTable tr[data-ct="${id}"] [data-act="edit"]`), mei);

  // Send: name, text with a placeholder chip, the VIP tag, send and confirm.
  await tabTo(page, '#tabs [role=tab]', { back: true });
  await page.keyboard.press('Home');
  assert.equal(await selectedTab(page), 'send|send');
  await tabTo(page, '#campName');
  await page.keyboard.type('VIP news');
  await tabTo(page, '#campBody');
  await page.keyboard.type('Hello ');
  await tabTo(page, '[data-var="name"]');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), '#campBody', 'the chip hands the focus back to the text');
  await page.keyboard.type(', new stock is in.');
  assert.equal(await page.inputValue('#campBody'), 'Hello {name}, new stock is in.');
  await tabTo(page, '#tagPick [data-tag="VIP"]');
  await page.keyboard.press('Space');
  assert.equal(await page.getAttribute('#tagPick [data-tag="VIP"]', 'aria-pressed'), 'true');
  assert.equal(await focused(page), 'button[data-tag=VIP]', 'the toggle keeps the focus after it is drawn again');
  await page.waitForFunction(() => /^Send to 3 contacts$/.test(document.getElementById('sendBtn').textContent));
  await tabTo(page, '#sendBtn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  assert.equal(await focused(page), '#dlgOk');
  await page.keyboard.press('Enter');
  await page.locator('#toasts .toast', { hasText: 'Queued for 3 contact(s).' }).waitFor();
  assert.equal(await page.getAttribute('#toasts .toast', 'role'), 'status');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sendBtn');

  // A VIP answers; the inbox shows it and the answer goes out.
  const sent = (await (await fetch(BASE + '/api/campaigns')).json());
  assert.equal((Array.isArray(sent) ? sent : sent.campaigns || []).length, 1);
  sql("INSERT INTO inbox (phone, body, direction, account_id) VALUES ('60123000001', 'Do you have it in blue?', 'in', 1)");
  await tabTo(page, '#tabs [role=tab]', { back: true, limit: 120 });
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await selectedTab(page), 'inbox|inbox');
  const row = page.locator('#inboxTable tr', { hasText: 'Do you have it in blue?' });
  await row.waitFor({ timeout: 10000 });
  await tabTo(page, `#inboxTable tr[data-row="${await row.getAttribute('data-row')}"] [data-act="reply"]`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  assert.equal(await page.textContent('#dlgTitle'), 'Reply to Aminah');
  assert.equal(await focused(page), '#replyText');
  await page.keyboard.type('Yes, in blue and green.');
  await tabTo(page, '#dlgOk');
  await page.keyboard.press('Enter');
  await page.locator('#toasts .toast', { hasText: 'Reply sent.' }).waitFor();
  const rows = (await (await fetch(BASE + '/api/inbox')).json()).rows;
  assert.ok(rows.some((r) => r.direction === 'out' && r.body === 'Yes, in blue and green.' && r.phone === '60123000001'), JSON.stringify(rows));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('keys: after a reload slower than ten seconds, or a second dialog opened at once, the focus lands on the edited row', async () => {
  const page = await open();
  await tabTo(page, '#tabs [role=tab]');
  await page.keyboard.press('ArrowRight');
  const ravi = await page.locator('#ctTable tr', { hasText: 'Ravi' }).getAttribute('data-ct');
  const mei = await page.locator('#ctTable tr', { hasText: 'Mei' }).getAttribute('data-ct');
  const edit = (id) => `#ctTable tr[data-ct="${id}"] [data-act="edit"]`;

  // The list comes back twelve seconds after the save.
  let hold = true;
  await page.route(/\/api\/contacts\?/, async (route) => {
    if (hold && route.request().method() === 'GET') await new Promise((r) => setTimeout(r, 12000));
    await route.continue();
  });
  await tabTo(page, edit(ravi));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  await page.keyboard.type(', slow');
  await page.keyboard.press('Enter');
  await page.waitForFunction((id) => /slow/.test(document.querySelector(`#ctTable tr[data-ct="${id}"]`).textContent), ravi, { timeout: 30000 });
  await page.waitForFunction((s) => document.activeElement === document.querySelector(s), edit(ravi));
  hold = false;

  // Straight after one dialog closes, the user opens another: the first
  // dialog's wish for the focus must not pull it back to its row.
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  await page.keyboard.press('Escape');
  await tabTo(page, edit(mei));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('dlg').open);
  await page.keyboard.type(', quick');
  await page.keyboard.press('Enter');
  await page.waitForFunction((id) => !document.getElementById('dlg').open &&
    /quick/.test(document.querySelector(`#ctTable tr[data-ct="${id}"]`).textContent), mei);
  await page.waitForFunction((s) => document.activeElement === document.querySelector(s), edit(mei));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

async function seed() {
  BASE = await startOwnServer({ work: WORK, data: DATA, env: { MOCK_FAIL: undefined, MOCK_BAN: undefined },
    ready: async (base) => { const r = await fetch(base + '/api/accounts'); return r.ok && (await r.json()).accounts.some((a) => a.status === 'ready'); } });
}

seed().then(run, (e) => { console.log('FAIL own server: ' + e.message + '\n0 passed, 1 failed'); process.exit(1); });
