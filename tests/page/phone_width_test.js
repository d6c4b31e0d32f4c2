// The page in a phone-width window (320, 360 and 390 px) with the longest data
// a shop gives it: long number names, long contact names and tags, a pill on
// every card. Nothing may stick out of the window outside a scrolling box, a
// cut text keeps its whole self in a tooltip, and the contact, inbox and
// recipient tables become cards whose actions sit on screen.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test, run, openPage, shot, sleep, startOwnServer: harnessOwnServer, ownServerTools } = require('./harness');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-phone-'));
const DATA = path.join(WORK, 'data');
const TABS = ['send', 'contacts', 'inbox', 'reports', 'accounts', 'connection'];
const WIDTHS = [320, 360, 390];
// And the breakpoint itself, where the tables come back.
const FIT_WIDTHS = [...WIDTHS, 560];
const LANGS = ['en', 'zh', 'ms'];
let BASE = '';

const { api, sql } = ownServerTools(() => BASE, DATA);

// Both names are the longest a number may have; the second is one word.
const LONG_LABEL = 'Kedai Runcit Sri Petaling Cawangan Utama';
const WORD_LABEL = 'PemborongAlatTulisDanBukuSriPetalingJaya';
// A name without a space, as a pasted e-mail address is, and a tag of the
// longest kind: one word of 40 letters.
const WORD_NAME = 'nurul.aisyah.mohamed.rahmatullah@kedai-example.com.my';
const WORD_TAG = 'WholesaleBuyersFromKualaLumpurSelangorMY';
async function seed() {
  const first = (await api('GET', '/api/accounts')).accounts[0];
  await api('PATCH', '/api/accounts/' + first.id, { label: LONG_LABEL, dailyCap: 1 });
  const second = await api('POST', '/api/accounts', { label: WORD_LABEL });
  const people = [
    ['0123456781', 'Nurul Aisyah binti Mohamed Rahmatullah Al-Haj', 'Kuala Lumpur VIP customers, ' + WORD_TAG + ', Year-end promotion 2024'],
    ['0123456782', WORD_NAME, WORD_TAG],
    ['0123456783', 'Rajendran a/l Subramaniam Krishnamoorthy', 'Penang, Newsletter subscribers, VIP, Wholesale, Retail, Online'],
    ['0123456784', 'Siti', '']
  ];
  const csv = 'phone,name,tags\n' + people.map((p) => p.map((v) => '"' + v + '"').join(',')).join('\n') + '\n';
  await api('POST', '/api/contacts/import', { countryCode: '60', csv, tag: '' });
  const list = await api('GET', '/api/contacts');
  const out = list.rows.find((r) => r.name === 'Siti');
  await api('PATCH', '/api/contacts/' + out.id, { opted_out: 1 });

  // A finished campaign that used up today's limit of the first number, and
  // one that waits for tomorrow behind it.
  const now = Math.floor(Date.now() / 1000);
  sql("INSERT INTO campaigns (id, name, body, rate_per_min, scheduled_at, status, tags, account_id) VALUES " +
    `(1, 'Year-end promotion for our loyal customers in Kuala Lumpur', 'Hi {name}!', 6, ${now - 3600}, 'done', '${WORD_TAG}', ${first.id}),` +
    `(2, 'Second round', 'Hi again {name}!', 6, ${now - 60}, 'running', '', ${first.id}),` +
    `(3, 'Nobody had the tag', 'Hi {name}!', 6, ${now - 7200}, 'done', 'Nobody', ${first.id})`);
  list.rows.forEach((r, i) => {
    const failed = i === 1;
    sql('INSERT INTO messages (campaign_id, contact_id, status, wa_id, error, sent_at) VALUES ' +
      `(1, ${r.id}, '${failed ? 'failed' : 'read'}', ${failed ? 'NULL' : `'mock-${i}'`}, ${failed ? "'Number is not on WhatsApp'" : 'NULL'}, ` +
      `${failed ? 'NULL' : "datetime('now')"})`);
    sql(`INSERT INTO messages (campaign_id, contact_id, status) VALUES (2, ${r.id}, 'queued')`);
  });
  const phone = (name) => list.rows.find((r) => r.name === name).phone;
  const inbox = [
    [phone(people[0][1]), 'Can you send me the catalogue again? https://shop.example.com/promotions/year-end-sale/catalogue-2024-final.pdf', 'in', 0, first.id],
    [phone(people[0][1]), 'Sure, here it is.', 'out', 1, first.id],
    [phone(WORD_NAME), 'Is the promotion still on this weekend at the Jalan Ampang branch?', 'in', 0, first.id],
    [phone('Siti'), 'Please stop sending me these', 'in', 0, first.id],
    [phone(people[2][1]), 'Ok', 'in', 1, second.id]
  ];
  inbox.forEach(([phone, body, dir, done, acc], i) => {
    sql('INSERT INTO inbox (phone, body, direction, account_id, done, received_at) VALUES ' +
      `('${phone}', '${body.replace(/'/g, "''")}', '${dir}', ${acc}, ${done}, datetime('now', '-${(5 - i) * 10} minutes'))`);
  });
}

// The update server is shown as unreachable, so the header carries both pills.
async function open({ width, lang, tab, before }) {
  const page = await openPage({ path: null, viewport: { width, height: 760 }, storage: lang ? { lang } : {} });
  if (before) await before(page);
  await page.context().route('**/api/server', (route) => route.fulfill({ json: { configured: true, status: 'unreachable', detail: 'no route to host' } }));
  if (tab) await page.context().addInitScript((name) => sessionStorage.setItem('tab', name), tab);
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  await page.locator('#srvPill:not([hidden])').waitFor();
  return page;
}

const READY = {
  send: '#campaignList .camp', contacts: '#ctTable table', inbox: '#inboxTable table',
  reports: '#chartBox svg', accounts: '#accountsScreen .acc-card', connection: '#dataTable tr'
};
async function showTab(page, name) {
  await page.click(`#tabs button[data-tab="${name}"]`);
  await page.locator(READY[name]).first().waitFor();
  await sleep(100);
}

const { reachable, sticksOut } = require('./layout');

// The first number restricted as well: its cards and the campaign pills carry
// their longest texts then.
async function restrict(page) {
  await page.context().route('**/api/accounts', async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.accounts[0].status = 'restricted';
    body.accounts[0].until = new Date(Date.now() + 86400e3).toISOString();
    body.accounts[0].error = 'too many people reported it as spam';
    await route.fulfill({ response: res, json: body });
  });
}

test('phone width: every tab fits the window in every language, with long names and many pills', async () => {
  const found = [];
  for (const width of FIT_WIDTHS) {
    for (const lang of LANGS) {
      for (const state of ['ready', 'restricted']) {
        const page = await open({ width, lang, before: state === 'restricted' ? restrict : null });
        for (const name of TABS) {
          await showTab(page, name);
          const bad = await page.evaluate(sticksOut);
          if (bad.length) found.push(`${name} at ${width} px, ${lang}, ${state}:\n  ` + bad.join('\n  '));
          if (lang === 'en') await shot(page, `phone-${name}-${width}-${state}`);
        }
        await page.context().close();
      }
    }
  }
  if (found.length) console.log(found.join('\n'));
  assert.equal(found.length, 0, 'elements stick out of the window');
});

test('phone width: the guide fits the window', async () => {
  for (const width of WIDTHS) {
    const page = await openPage({ path: null, viewport: { width, height: 760 } });
    await page.goto(BASE + '/guide.html');
    assert.deepEqual(await page.evaluate(sticksOut), [], width + ' px');
    await page.context().close();
  }
});

// Each table of rows as it is shown: the tab, how to bring it up, its rows, and
// the buttons every row must offer.
const CARD_TABLES = [
  { tab: 'contacts', table: '#ctTable table', buttons: ['edit', 'delete'], shown: 'td .pill' },
  { tab: 'inbox', table: '#inboxTable table', buttons: [], shown: 'td.msg' },
  // All numbers at once: each row names its number too.
  { tab: 'inbox', table: '#inboxTable table', buttons: [], shown: 'td.msg', pick: ['#inboxPicker', '0'] },
  { tab: 'send', table: '#campaignList table.recips', buttons: [], shown: 'td:nth-child(3)', open: '#campaignList .camp[data-camp="1"] [data-act="recips"]' }
];
async function bringUp(page, c) {
  await showTab(page, c.tab);
  if (c.pick) {
    // The table is drawn at once from the rows at hand, and again once they are loaded.
    await Promise.all([page.waitForResponse((r) => r.url().includes('/api/inbox')), page.selectOption(...c.pick)]);
    await page.locator(c.table + ' thead th', { hasText: 'Number' }).waitFor();
    await sleep(100);
  }
  if (c.open) {
    await page.click(c.open);
    await page.locator(c.table + ' tbody tr').first().waitFor();
  }
}

test('phone width: contact, inbox and recipient rows are cards whose actions are on screen', async () => {
  for (const width of WIDTHS) {
    const page = await open({ width });
    for (const c of CARD_TABLES) {
      const where = `${c.tab} at ${width} px`;
      await bringUp(page, c);
      const wide = await page.locator(c.table).evaluate((table) => {
        for (let box = table; box && box !== document.body; box = box.parentElement) {
          if (box.scrollWidth > box.clientWidth + 1) return `${box.tagName.toLowerCase()}${box.id ? '#' + box.id : ''} scrolls: ${box.scrollWidth} in ${box.clientWidth}`;
        }
        return '';
      });
      assert.equal(wide, '', where);
      assert.deepEqual(await page.evaluate(sticksOut), [], where);
      const rows = page.locator(c.table + ' tbody tr');
      const count = await rows.count();
      assert.ok(count >= 3, where + ': the test data no longer fills the table');
      for (let i = 0; i < count; i++) {
        const row = rows.nth(i);
        await row.evaluate((tr) => tr.scrollIntoView({ block: 'center' }));
        const incoming = c.tab !== 'inbox' || !(await row.evaluate((tr) => tr.classList.contains('out')));
        // An incoming reply offers Reply, or says the sender opted out.
        const wanted = c.tab === 'inbox' && incoming ? ['[data-act="reply"], td .pill'] : c.buttons.map((b) => `[data-act="${b}"]`);
        for (const sel of [c.shown, ...wanted]) {
          if (c.tab === 'inbox' && !incoming && sel === c.shown) continue;
          const el = row.locator(sel).first();
          assert.ok(await el.count(), `${where}, row ${i + 1}: no ${sel}`);
          assert.equal(await el.evaluate(reachable), '', `${where}, row ${i + 1}`);
        }
      }
      await shot(page, `phone-cards-${c.tab}${c.pick ? '-all' : ''}-${width}`);
    }
    await page.context().close();
  }
  // From the breakpoint up they are tables again, with their headings shown.
  const page = await open({ width: 1280 });
  for (const c of CARD_TABLES) {
    await bringUp(page, c);
    const look = await page.locator(c.table).evaluate((table) => [getComputedStyle(table.querySelector('tbody tr')).display, table.querySelector('thead th').offsetHeight > 0]);
    assert.deepEqual(look, ['table-row', true], c.tab + ' at 1280 px');
  }
  await page.context().close();
});

// With no rows there is no card to show: the headings stay in sight instead.
test('phone width: the recipients of a campaign that had none still show their headings', async () => {
  const page = await open({ width: 360 });
  await showTab(page, 'send');
  await page.click('#campaignList .camp[data-camp="3"] [data-act="recips"]');
  const th = page.locator('#campaignList .camp[data-camp="3"] table.recips thead th').first();
  await th.waitFor();
  assert.equal(await th.evaluate(reachable), '');
  await page.context().close();
});

// The cards' buttons open their dialogs at the narrowest width, and every
// dialog, long names in its title and body, fits with its buttons on screen.
const DIALOGS = [
  ['contacts', `#ctTable tr:has-text("${WORD_NAME}") [data-act="edit"]`, WORD_NAME],
  ['contacts', `#ctTable tr:has-text("${WORD_NAME}") [data-act="delete"]`, 'Delete this contact?'],
  ['contacts', '#groupBtn', 'Import from a WhatsApp group'],
  ['inbox', '#inboxTable tr:has-text("Jalan Ampang") [data-act="reply"]', 'Reply to ' + WORD_NAME],
  ['accounts', `.acc-card:has-text("${WORD_LABEL}") [data-act="unlink"]`, `Unlink ${WORD_LABEL}?`],
  ['accounts', '#addAccBtn', 'Add a number'],
  ['send', '#sendBtn', 'Send “Year-end promotion for our loyal customers in Kuala Lumpur”?', async (page) => {
    await page.fill('#campName', 'Year-end promotion for our loyal customers in Kuala Lumpur');
    await page.fill('#campBody', 'Hi {name}!');
    await page.locator('#tagPick [data-tag="' + WORD_TAG + '"]').click();
    await page.selectOption('#fromSel', { index: 2 });
  }]
];
test('phone width: the cards open their dialogs, and every dialog fits, at 320 px', async () => {
  const page = await open({ width: 320 });
  for (const [tab, button, title, prepare] of DIALOGS) {
    await showTab(page, tab);
    if (prepare) await prepare(page);
    await page.click(button);
    await page.waitForFunction(() => document.getElementById('dlg').open);
    await sleep(300);
    assert.equal(await page.textContent('#dlgTitle'), title);
    for (const sel of ['#dlgOk', '#dlgCancel']) assert.equal(await page.evaluate(reachable, sel), '', title);
    assert.deepEqual(await page.evaluate(sticksOut), [], title);
    // Its body scrolls down when long, never sideways.
    assert.deepEqual(await page.evaluate(() => { const b = document.getElementById('dlgBody'); return [b.scrollWidth, b.clientWidth]; })
      .then(([w, room]) => w <= room), true, title + ': the dialog scrolls sideways');
    await page.screenshot({ path: path.join(__dirname, 'screenshots', `phone-dialog-${tab}-${DIALOGS.findIndex((d) => d[1] === button)}.png`) });
    await page.click('#dlgCancel');
    await page.waitForFunction(() => !document.getElementById('dlg').open);
  }
  await page.context().close();
});

// A select shows what fits of its choice: once that is cut, its tooltip holds
// it whole; where it fits there is none.
async function chosenTip(page, sel, value) {
  if (value !== undefined) await page.selectOption(sel, String(value));
  await sleep(100);
  return page.locator(sel).evaluate((el) => [el.options[el.selectedIndex].text.trim(), el.getAttribute('title')]);
}
test('phone width: a cut choice in a select keeps its whole text in a tooltip', async () => {
  const [, second] = (await api('GET', '/api/accounts')).accounts;
  const cases = [
    ['send', '#fromSel', second.id],
    ['inbox', '#inboxPicker', undefined],
    ['contacts', '#ctTag', WORD_TAG]
  ];
  for (const width of [320, 1280]) {
    const page = await open({ width });
    for (const [tab, sel, value] of cases) {
      await showTab(page, tab);
      const [text, title] = await chosenTip(page, sel, value);
      assert.ok(text.length > 30, `${sel}: the choice ${JSON.stringify(text)} is too short to be cut`);
      assert.equal(title, width === 1280 ? null : text, `${sel} at ${width} px`);
      if (width === 320) await page.locator(sel).screenshot({ path: path.join(__dirname, 'screenshots', `phone-cut-${tab}-320.png`) });
    }
    await page.context().close();
  }
});

async function startOwnServer() {
  BASE = await harnessOwnServer({
    work: WORK, data: DATA, env: { MOCK_FAIL: undefined, MOCK_BAN: undefined },
    ready: async (base) => { const r = await fetch(base + '/api/accounts'); return r.ok && (await r.json()).accounts.some((a) => a.status === 'ready'); }
  });
}
startOwnServer().then(seed).then(run, (e) => { console.log('FAIL setup: ' + e.message + '\n0 passed, 1 failed'); process.exit(1); });
