// The page in a narrow window (360 and 390 px), light and dark, against a
// binary of its own with data that fills every table: nothing may push the
// document sideways, the header controls stay on screen and usable, and wide
// tables scroll inside their own card.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test, run, openPage, shot, sleep, startOwnServer: harnessOwnServer, ownServerTools } = require('./harness');
const { reachable } = require('./layout');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-narrow-'));
// One long unbreakable token, as a Windows path with backslashes is.
const DATA = path.join(WORK, 'Quillomar_data_of_the_shop_computer_in_the_back_office');
const TABS = ['send', 'contacts', 'inbox', 'reports', 'accounts', 'connection'];
const WIDTHS = [360, 390];
const SCHEMES = ['light', 'dark'];
const SHOT_TAG = process.env.NARROW_SHOT_TAG || 'narrow';
let BASE = '';
async function startOwnServer() {
  BASE = await harnessOwnServer({
    work: WORK, data: DATA, env: { MOCK_FAIL: undefined, MOCK_BAN: undefined },
    ready: async (base) => { const r = await fetch(base + '/api/accounts'); return r.ok && (await r.json()).accounts.some((a) => a.status === 'ready'); }
  });
}

const { api, sql } = ownServerTools(() => BASE, DATA);

// Long names, long tags, a reply that starts with "=", one without spaces, and a
// finished campaign whose messages were sent over several days.
const THANKS = '=Thanks, got it';
const LINK = 'https://shop.example.com/promotions/year-end-sale/catalogue-2024-final.pdf';
async function seed() {
  const people = [
    ['0123456781', 'Nurul Aisyah binti Mohamed Rahmatullah', 'Kuala Lumpur VIP customers, Wholesale buyers'],
    ['0123456782', 'Chen Wei Long', 'Newsletter subscribers'],
    ['0123456783', 'Rajendran a/l Subramaniam Krishnamoorthy', 'Penang, Year-end promotion 2024, VIP'],
    ['0123456784', 'Siti', ''],
    ['0123456785', 'Muhammad Hafiz bin Abdullah', 'Wholesale buyers'],
    ['0123456786', 'Tan Mei Ling', 'Newsletter subscribers, Penang']
  ];
  const csv = 'phone,name,tags\n' + people.map((p) => p.map((v) => '"' + v + '"').join(',')).join('\n') + '\n';
  await api('POST', '/api/contacts/import', { countryCode: '60', csv, tag: '' });
  const list = await api('GET', '/api/contacts');
  const out = list.rows.find((r) => r.name === 'Chen Wei Long');
  await api('PATCH', '/api/contacts/' + out.id, { opted_out: 1 });

  const now = Math.floor(Date.now() / 1000);
  sql("INSERT INTO campaigns (id, name, body, rate_per_min, scheduled_at, status, tags, account_id) VALUES " +
    `(1, 'Year-end promotion for our loyal customers', 'Hi {name}, our year-end sale starts today!', 6, ${now - 6 * 86400}, 'done', 'Kuala Lumpur VIP customers', 1)`);
  const statuses = ['read', 'delivered', 'read', 'sent', 'failed', 'read'];
  list.rows.forEach((r, i) => {
    const st = statuses[i % statuses.length];
    sql('INSERT INTO messages (campaign_id, contact_id, status, wa_id, error, sent_at) VALUES ' +
      `(1, ${r.id}, '${st}', ${st === 'failed' ? 'NULL' : `'mock-${i}'`}, ${st === 'failed' ? "'Number is not on WhatsApp'" : 'NULL'}, ` +
      `${st === 'failed' ? 'NULL' : `datetime('now', '-${i % 5} days')`})`);
  });
  const inbox = [
    ['60123456781', THANKS, 'in', 0, 50],
    ['60123456781', 'You are welcome!', 'out', 1, 45],
    ['60123456783', 'Can you send me the catalogue again? ' + LINK, 'in', 0, 30],
    ['60123456785', 'Is the promotion still on this weekend at the Jalan Ampang branch, or only online?', 'in', 1, 20],
    ['60123456786', 'Ok', 'in', 0, 10]
  ];
  // Fixed times of day, so screenshots of two runs compare.
  for (const [phone, body, dir, done, ago] of inbox) {
    sql('INSERT INTO inbox (phone, body, direction, account_id, done, received_at) VALUES ' +
      `('${phone}', '${body.replace(/'/g, "''")}', '${dir}', 1, ${done}, datetime('now', 'start of day', '+9 hours', '-${ago} minutes'))`);
  }
}

// The reports cover the last 30 days, whatever today is; the chart is shown as
// if they ended on Dec 31, the widest day label and a month end.
function shiftedDays(daily) {
  const year = new Date().getFullYear();
  return daily.map((d, i) => {
    const day = new Date(Date.UTC(year, 11, 31 - (daily.length - 1 - i)));
    return Object.assign({}, d, { day: day.toISOString().slice(0, 10) });
  });
}

// The update server is shown as unreachable, so the header carries both pills.
async function open(opts) {
  const page = await openPage({ path: null, viewport: { width: opts.width, height: 844 }, colorScheme: opts.scheme || 'light', storage: opts.lang ? { lang: opts.lang } : {} });
  const ctx = page.context();
  await ctx.route('**/api/reports*', async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    if (Array.isArray(body.daily)) body.daily = shiftedDays(body.daily);
    await route.fulfill({ response: res, json: body });
  });
  await ctx.route('**/api/server', (route) => route.fulfill({ json: { configured: true, status: 'unreachable', detail: 'no route to host' } }));
  if (opts.status) {
    await ctx.route('**/api/accounts', async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.accounts.forEach((a) => { a.status = opts.status; a.until = new Date(Date.now() + 86400e3).toISOString(); });
      await route.fulfill({ response: res, json: body });
    });
  }
  if (opts.tab) await ctx.addInitScript((tab) => sessionStorage.setItem('tab', tab), opts.tab);
  await page.goto(BASE + '/');
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  await page.locator(opts.status ? '#connPill.bad' : '#connPill.ok').waitFor();
  await page.locator('#srvPill:not([hidden])').waitFor();
  return page;
}

async function showTab(page, name) {
  await page.click(`#tabs button[data-tab="${name}"]`);
  const ready = {
    send: '#campaignList .camp', contacts: '#ctTable table', inbox: '#inboxTable table',
    reports: '#chartBox svg', accounts: '#accountsScreen .acc-card', connection: '#dataTable tr'
  }[name];
  await page.locator(ready).first().waitFor();
  await sleep(100);
}

async function noProblems(page) {
  const csp = await page.cspViolations();
  assert.deepEqual([...page.problems, ...csp.map((c) => 'csp: ' + c)], []);
}

async function fitsSideways(page, where) {
  const s = await page.evaluate(() => ({ doc: document.documentElement.scrollWidth, body: document.body.scrollWidth, win: innerWidth }));
  assert.ok(s.doc <= s.win && s.body <= s.win, `${where}: the page is ${Math.max(s.doc, s.body)} px wide in ${s.win}`);
}

const HEADER_CONTROLS = ['#brand', '#srvPill', '#connPill', '#langBtn', '#quitBtn', ...TABS.map((t) => `#tabs button[data-tab="${t}"]`)];
async function headerUsable(page, where) {
  for (const sel of HEADER_CONTROLS) assert.equal(await page.evaluate(reachable, sel), '', where);
}

test('narrow: every tab at 360 and 390 px, light and dark, fits the window with its header usable', async () => {
  for (const width of WIDTHS) {
    for (const scheme of SCHEMES) {
      const page = await open({ width, scheme });
      for (const name of TABS) {
        await showTab(page, name);
        const where = `${name} at ${width} px, ${scheme}`;
        await fitsSideways(page, where);
        await headerUsable(page, where);
        await shot(page, `${SHOT_TAG}-${name}-${width}-${scheme}`);
      }
      await noProblems(page);
      await page.context().close();
    }
  }
});

// The longest pill texts: a restricted number in each language, beside "Server offline".
test('narrow: the header holds its longest texts at 360 px in every language', async () => {
  for (const lang of ['en', 'zh', 'ms']) {
    const page = await open({ width: 360, lang, status: 'restricted' });
    await fitsSideways(page, lang);
    await headerUsable(page, lang);
    await shot(page, `${SHOT_TAG}-header-restricted-${lang}`);
    await page.context().close();
  }
});

test('narrow: the language menu and Quit work at 360 px', async () => {
  const page = await open({ width: 360 });
  await page.click('#langBtn');
  for (const code of ['en', 'zh', 'ms']) assert.equal(await page.evaluate(reachable, `.lang-menu button[data-lang="${code}"]`), '', code);
  await shot(page, `${SHOT_TAG}-language-menu-360`);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.lang-menu'));
  await page.click('#langBtn');
  await Promise.all([page.waitForEvent('load'), page.click('.lang-menu button[data-lang="ms"]')]);
  await page.waitForFunction(() => LANG === 'ms' && !document.documentElement.classList.contains('loading'));
  await page.locator('#srvPill:not([hidden])').waitFor();
  await headerUsable(page, 'ms');

  await page.click('#quitBtn');
  assert.equal(await page.textContent('#dlgTitle'), await page.evaluate(() => t('Stop Quillomar?')));
  for (const sel of ['#dlgOk', '#dlgCancel']) assert.equal(await page.evaluate(reachable, sel), '');
  await page.click('#dlgCancel');
  await page.waitForFunction(() => !document.getElementById('dlg').open);
  await noProblems(page);
  await page.context().close();
});

// A wide table scrolls inside a box of its own that stays within its card,
// and its last column can be scrolled into view. (The contact, inbox and
// recipient tables show their rows as cards instead: phone_width_test.js.)
function scrollsInCard(sel) {
  const table = document.querySelector(sel);
  if (!table) return sel + ' is not there';
  let box = table.parentElement;
  while (box && getComputedStyle(box).overflowX === 'visible') box = box.parentElement;
  const card = table.closest('.card');
  if (!box || !card || !card.contains(box)) return sel + ' has no scrolling box inside its card';
  if (box.scrollWidth <= box.clientWidth) return sel + ' is not wider than its box: the test data no longer stretches it';
  const b = box.getBoundingClientRect(), c = card.getBoundingClientRect();
  if (b.left < c.left || b.right > c.right) return sel + ' scrolls in a box wider than its card';
  box.scrollLeft = box.scrollWidth;
  const last = table.querySelector('tr:last-child > :last-child').getBoundingClientRect();
  const seen = last.right <= b.right + 1 && last.left >= b.left - 1;
  box.scrollLeft = 0;
  return seen ? '' : sel + ': the last column cannot be scrolled into view';
}

test('narrow: the reports table scrolls inside its card at 360 px', async () => {
  const page = await open({ width: 360 });
  await showTab(page, 'send');
  await page.locator('#campaignList [data-act="recips"]').first().click();
  await page.locator('#campaignList table.recips tbody tr').first().waitFor();
  await fitsSideways(page, 'send with recipients');
  await page.evaluate(() => scrollTo(0, 0));
  await shot(page, `${SHOT_TAG}-recipients-360`);
  await showTab(page, 'reports');
  assert.equal(await page.evaluate(scrollsInCard, '#repCamps table'), '', 'reports');
  await noProblems(page);
  await page.context().close();
});

// A word is never split across lines: only a token longer than the column may be.
function splitWords() {
  const bad = [];
  for (const cell of document.querySelectorAll('#inboxTable td.msg')) {
    const text = cell.firstChild;
    if (!text || text.nodeType !== 3) continue;
    for (const m of text.data.matchAll(/\S+/g)) {
      if (m[0].length > 12) continue;
      const r = document.createRange();
      r.setStart(text, m.index);
      r.setEnd(text, m.index + m[0].length);
      if (r.getClientRects().length > 1) bad.push(m[0]);
    }
  }
  return bad;
}

test('narrow: inbox messages read whole at every width', async () => {
  for (const width of [360, 390, 1280]) {
    const page = await open({ width, tab: 'inbox' });
    await page.locator('#inboxTable table').waitFor();
    const thanks = page.locator('#inboxTable td.msg', { hasText: THANKS });
    assert.equal(await thanks.evaluate((td) => td.innerText.replace(/\s+/g, ' ')), THANKS, width + ' px');
    assert.deepEqual(await page.evaluate(splitWords), [], width + ' px');
    await page.context().close();
  }
});

// Every text of the chart stays inside it, no two day labels overlap, and the
// last day keeps its label; at full width every fifth day has one.
test('narrow: the chart keeps its day labels inside and apart', async () => {
  for (const width of [360, 390, 1280]) {
    const page = await open({ width, tab: 'reports' });
    await page.locator('#chartBox svg').waitFor();
    const c = await page.evaluate(() => {
      const svg = document.querySelector('#chartBox svg');
      const W = svg.viewBox.baseVal.width;
      const out = [];
      for (const tx of svg.querySelectorAll('text')) {
        const b = tx.getBBox();
        if (b.x < 0 || b.x + b.width > W + 0.5) out.push(tx.textContent);
      }
      const days = [...svg.querySelectorAll('.slot text.axis')].map((tx) => ({ text: tx.textContent, b: tx.getBBox() }));
      const overlaps = days.slice(1).filter((d, i) => d.b.x < days[i].b.x + days[i].b.width).map((d) => d.text);
      return { out, overlaps, days: days.map((d) => d.text) };
    });
    const where = width + ' px: ' + c.days.join(', ');
    assert.deepEqual(c.out, [], where);
    assert.deepEqual(c.overlaps, [], where);
    assert.equal(c.days[c.days.length - 1], 'Dec 31', where);
    if (width === 1280) assert.deepEqual(c.days, ['Dec 6', 'Dec 11', 'Dec 16', 'Dec 21', 'Dec 26', 'Dec 31']);
    await page.context().close();
  }
});

// Above the breakpoint the header stays one row and the tabs one strip.
test('narrow: at 1280 px the header and tabs keep their one-row layout', async () => {
  for (const scheme of SCHEMES) {
    const page = await open({ width: 1280, scheme });
    for (const name of TABS) {
      await showTab(page, name);
      await shot(page, `${SHOT_TAG}-${name}-1280-${scheme}`);
    }
    const rows = await page.evaluate(() => {
      const mid = (el) => { const r = el.getBoundingClientRect(); return (r.top + r.bottom) / 2; };
      const spread = (els) => Math.max(...els.map(mid)) - Math.min(...els.map(mid));
      return {
        header: spread(['#brand', '#srvPill', '#connPill', '#langBtn', '#quitBtn'].map((s) => document.querySelector(s))) < 3,
        tabs: spread([...document.querySelectorAll('#tabs button')]) < 1
      };
    });
    assert.deepEqual(rows, { header: true, tabs: true }, scheme);
    await page.context().close();
  }
});

startOwnServer().then(seed).then(run, (e) => { console.log('FAIL setup: ' + e.message + '\n0 passed, 1 failed'); process.exit(1); });
