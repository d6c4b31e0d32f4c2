// The page checked by axe-core against the WCAG 2.1 A and AA rules, against a
// binary of its own with data that fills every screen: every tab and dialog,
// the language menu, a toast and the guide, in light and dark, in the three
// languages, at 1280 and 390 px; plus what axe leaves out: fields named by their
// placeholder only, and field and pill edges below 3:1. Every violation found is
// printed; a serious or critical one fails the test.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const axe = require('axe-core');
const { test, run, openPage, sleep, startOwnServer, ownServerTools } = require('./harness');

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'quillomar-axe-'));
const DATA = path.join(WORK, 'data');
const LANGS = ['en', 'zh', 'ms'];
const SCHEMES = ['light', 'dark'];
const WIDTHS = [1280, 390];
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const FAILING = new Set(['serious', 'critical']);
const GUIDE = { en: ['s1', 's2', 's3', 's4'], zh: ['zh-s1', 'zh-s2', 'zh-s3', 'zh-s4'], ms: ['ms-s1', 'ms-s2', 'ms-s3', 'ms-s4'] };
const CSV = 'phone,name,tags\n0123450001,Aminah,VIP\n0123450002,Ravi,"KL, VIP"\n';
let BASE = '';

const { api, sql } = ownServerTools(() => BASE, DATA);

// Two numbers (so the pickers and Send from show), tagged contacts with one
// opted out, campaigns in every state of their pill, and replies.
async function seed() {
  BASE = await startOwnServer({ work: WORK, data: DATA, env: { MOCK_FAIL: undefined, MOCK_BAN: undefined },
    ready: async (base) => { const r = await fetch(base + '/api/accounts'); return r.ok && (await r.json()).accounts.some((a) => a.status === 'ready'); } });
  await api('POST', '/api/accounts', { label: 'Shop Two' });
  const people = 'phone,name,tags\n' + [
    ['0123456781', 'Nurul Aisyah', 'KL, VIP'], ['0123456782', 'Chen Wei', 'Newsletter'], ['0123456783', 'Rajendran', 'Penang, VIP'], ['0123456784', 'Siti', '']
  ].map((p) => p.map((v) => '"' + v + '"').join(',')).join('\n') + '\n';
  await api('POST', '/api/contacts/import', { countryCode: '60', csv: people, tag: '' });
  const list = await api('GET', '/api/contacts');
  await api('PATCH', '/api/contacts/' + list.rows.find((r) => r.name === 'Chen Wei').id, { opted_out: 1 });
  const now = Math.floor(Date.now() / 1000);
  const camps = [[1, 'done'], [2, 'paused'], [3, 'running']];
  for (const [id, status] of camps) {
    sql('INSERT INTO campaigns (id, name, body, rate_per_min, scheduled_at, status, tags, account_id) VALUES ' +
      `(${id}, 'Promo ${id}', 'Hi {name}', 6, ${status === 'running' ? now + 86400 : now - 3 * 86400}, '${status}', 'VIP', 1)`);
  }
  const statuses = ['read', 'delivered', 'failed', 'sent'];
  list.rows.forEach((r, i) => {
    const st = statuses[i % statuses.length];
    sql('INSERT INTO messages (campaign_id, contact_id, status, wa_id, error, sent_at) VALUES ' +
      `(1, ${r.id}, '${st}', ${st === 'failed' ? 'NULL' : `'mock-${i}'`}, ${st === 'failed' ? "'Number is not on WhatsApp'" : 'NULL'}, ` +
      `${st === 'failed' ? 'NULL' : `datetime('now', '-${i} days')`})`);
  });
  sql('INSERT INTO messages (campaign_id, contact_id, status) VALUES (2, ' + list.rows[0].id + ", 'queued')");
  for (const [phone, body, dir, done, acc] of [['60123456781', 'Is the sale still on?', 'in', 0, 1], ['60123456781', 'Yes, until Sunday.', 'out', 1, 1],
    ['60123456783', 'Thanks!', 'in', 1, 2]]) {
    sql(`INSERT INTO inbox (phone, body, direction, account_id, done) VALUES ('${phone}', '${body}', '${dir}', ${acc}, ${done})`);
  }
}

function checkOptions() { return { runOnly: { type: 'tag', values: TAGS }, resultTypes: ['violations'] }; }

// axe-core's source goes in through the debugging protocol, which the page's
// Content-Security-Policy does not govern, once per document.
async function audit(page, view, found) {
  found.last = view;
  found.views = (found.views || 0) + 1;
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(axe.source);
  const violations = await page.evaluate(async (opts) => {
    const r = await window.axe.run(document, opts);
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: (n.failureSummary || '').replace(/\s+/g, ' ').trim() })) }));
  }, checkOptions());
  // axe takes a placeholder for a name; here it is a hint only.
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, textarea')].filter((el) => {
    if (el.type === 'hidden' || !el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') return false;
    const labelled = [...(el.labels || [])].some((l) => l.textContent.trim()) || (el.getAttribute('aria-label') || '').trim() ||
      (el.getAttribute('aria-labelledby') || '').split(/\s+/).some((id) => id && document.getElementById(id) && document.getElementById(id).textContent.trim()) ||
      (el.getAttribute('title') || '').trim();
    return !labelled;
  }).map((el) => (el.id ? '#' + el.id : el.tagName.toLowerCase()) + (el.placeholder ? ' (placeholder "' + el.placeholder + '")' : '')));
  // axe leaves the edges of fields and pills alone: they need 3:1 against what surrounds them.
  const faint = await page.evaluate(() => {
    const parse = (c) => {
      let m = /^rgba?\(([^)]+)\)/.exec(c);
      if (m) { const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number); return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 }; }
      m = /^color\(srgb ([^)]+)\)/.exec(c);
      if (m) { const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number); return { r: p[0] * 255, g: p[1] * 255, b: p[2] * 255, a: p.length > 3 ? p[3] : 1 }; }
      return null;
    };
    const lum = ({ r, g, b }) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    const ratio = (x, y) => { const a = lum(x), b = lum(y); return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); };
    const surface = (el) => {
      for (let e = el; e; e = e.parentElement) { const c = parse(getComputedStyle(e).backgroundColor); if (c && c.a > 0.5) return c; }
      return parse(getComputedStyle(document.documentElement).backgroundColor) || { r: 255, g: 255, b: 255, a: 1 };
    };
    const edges = 'input[type=text], input[type=search], input[type=number], input[type=time], input[type=datetime-local], input:not([type]), select, textarea, .pill';
    return [...document.querySelectorAll(edges)].filter((el) => el.getClientRects().length && !el.disabled && getComputedStyle(el).visibility !== 'hidden').map((el) => {
      const st = getComputedStyle(el), around = surface(el.parentElement);
      const border = parse(st.borderTopColor), fill = parse(st.backgroundColor);
      const best = Math.max(border && border.a > 0.5 && parseFloat(st.borderTopWidth) > 0 ? ratio(border, around) : 1, fill && fill.a > 0.5 ? ratio(fill, around) : 1);
      return { el, best };
    }).filter((x) => x.best < 3).map((x) => (x.el.id ? '#' + x.el.id : x.el.tagName.toLowerCase() + '.' + [...x.el.classList].join('.')) + ' ' + x.best.toFixed(2) + ':1');
  });
  for (const target of faint) found.push({ view, rule: 'edge-contrast', impact: 'serious', help: 'Field and pill edges must have a contrast of 3:1 with their surroundings', target, summary: '' });
  for (const target of unnamed) found.push({ view, rule: 'name-from-placeholder-only', impact: 'serious', help: 'Form fields must have a label or an accessible name of their own', target, summary: '' });
  for (const v of violations) for (const n of v.nodes) found.push({ view, rule: v.id, impact: v.impact, help: v.help, target: n.target, summary: n.summary });
}

async function dialogOpen(page) { await page.waitForFunction(() => document.getElementById('dlg').open); await sleep(150); }
async function closeDialog(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('dlg').open);
}
async function tab(page, name) {
  await page.click(`#tabs [data-tab="${name}"]`);
  await page.waitForFunction((n) => document.getElementById(n).classList.contains('on'), name);
}

let importQueue = Promise.resolve();
function importTurn() {
  let release;
  const mine = new Promise((r) => { release = r; });
  const turn = importQueue.then(() => release);
  importQueue = importQueue.then(() => mine);
  return turn;
}
async function importViews(page, at) {
  await page.setInputFiles('#importInput', { name: 'people.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV) });
  await page.click('#importBtn');
  await dialogOpen(page);
  await page.locator('#impCounts').waitFor();
  await at('contacts: import preview');
  await page.click('#dlgOk');
  await page.waitForFunction(() => document.getElementById('dlg').open && document.querySelector('#dlgBody .okbox, #dlgBody .alert'));
  await at('contacts: import result');
  await closeDialog(page);
}

// The views of one page, each audited where it stands.
async function walk(page, lang, found) {
  const at = (view) => audit(page, view, found);
  await tab(page, 'send');
  await page.fill('#campName', 'Audit');
  await page.fill('#campBody', 'Hi {name} {nope}');
  await page.selectOption('#fromSel', '1');
  await page.check('#whenLater');
  await at('send');
  await page.click('#sendBtn');
  await dialogOpen(page);
  await at('send: confirm');
  await closeDialog(page);
  await page.locator('#campaignList [data-act="recips"]').first().click();
  await page.locator('#campaignList table.recips').first().waitFor();
  await at('send: recipients');

  await tab(page, 'contacts');
  await page.locator('#ctTable [data-act="edit"]').first().waitFor();
  await page.click('#oneAddBtn');
  await page.locator('#toasts .toast.bad').first().waitFor();
  await at('contacts, with a bad toast');
  await page.locator('#ctTable [data-act="edit"]').first().click();
  await dialogOpen(page);
  await at('contacts: edit');
  await closeDialog(page);
  await page.locator('#ctTable [data-act="delete"]').first().click();
  await dialogOpen(page);
  await at('contacts: delete');
  await closeDialog(page);
  // The server runs one import at a time; the four windows take turns.
  const done = await importTurn();
  try { await importViews(page, at); } finally { done(); }
  await page.click('#groupBtn');

  await dialogOpen(page);
  await page.waitForFunction(() => !document.getElementById('dlgOk').disabled);
  await at('contacts: group');
  await page.click('#dlgOk');
  await page.waitForFunction(() => document.getElementById('dlg').open && document.getElementById('grpAgree'));
  await at('contacts: group members');
  await closeDialog(page);

  await tab(page, 'inbox');
  await page.locator('#inboxTable [data-act="reply"]').first().waitFor();
  await at('inbox');
  await page.locator('#inboxTable [data-act="reply"]').first().click();
  await dialogOpen(page);
  await at('inbox: reply');
  await closeDialog(page);

  await tab(page, 'reports');
  await page.locator('#chartBox svg').waitFor();
  await page.evaluate(() => { document.querySelectorAll('#reports details').forEach((d) => { d.open = true; }); });
  await at('reports');

  await tab(page, 'accounts');
  await page.locator('#accountsScreen [data-act="rename"]').first().waitFor();
  await at('accounts');
  await page.locator('#accountsScreen [data-act="rename"]').first().click();
  await dialogOpen(page);
  await at('accounts: rename');
  await closeDialog(page);
  await page.click('#addAccBtn');
  await dialogOpen(page);
  await at('accounts: add a number');
  await closeDialog(page);

  await tab(page, 'connection');
  await page.locator('#dataTable table').waitFor();
  await at('settings');

  await page.click('#quitBtn');
  await dialogOpen(page);
  await at('quit');
  await closeDialog(page);
  await page.click('#langBtn');
  await page.locator('.lang-menu').waitFor();
  await at('language menu');
  await page.keyboard.press('Escape');

  for (const id of GUIDE[lang]) {
    await page.goto(BASE + '/guide.html#' + id);
    await audit(page, 'guide #' + id, found);
  }
}

function report(label, found) {
  console.log(`     ${label}: ${found.views} views, ${found.length} violations`);
  for (const f of found) console.log(`     ${label} · ${f.view}: ${f.rule} (${f.impact}) ${f.target} — ${f.help}. ${f.summary}`);
  const bad = found.filter((f) => FAILING.has(f.impact));
  const rules = {};
  for (const f of bad) rules[f.rule] = (rules[f.rule] || 0) + 1;
  return { bad, rules };
}

for (const lang of LANGS) {
  test(`axe: ${lang}, light and dark, at ${WIDTHS.join(' and ')} px, every tab, dialog, menu and guide section`, async () => {
    const combos = [];
    for (const scheme of SCHEMES) for (const width of WIDTHS) combos.push({ scheme, width });
    // The four windows of a language run side by side; each has a page of its own.
    const results = await Promise.all(combos.map(async ({ scheme, width }) => {
      const page = await openPage({ path: null, viewport: { width, height: 900 }, colorScheme: scheme, storage: { lang } });
      await page.context().addInitScript(() => {
        window.__toasts = [];
        document.addEventListener('DOMContentLoaded', () => new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach((n) => window.__toasts.push(n.textContent))))
          .observe(document.getElementById('toasts'), { childList: true }));
      });
      await page.context().route('**/api/server', (route) => route.fulfill({ json: { configured: true, status: 'unreachable', detail: 'no route to host' } }));
      await page.goto(BASE + '/');
      await page.waitForFunction(() => !document.documentElement.classList.contains('loading') && S.acc && S.contacts);
      const found = [];
      try { await walk(page, lang, found); } catch (e) {
        const toasts = await page.evaluate(() => window.__toasts.join(' | ')).catch(() => '');
        throw new Error(`${lang} ${scheme} ${width}, after ${found.last || 'the start'}: ${e.message}` + (toasts ? ' (toasts: ' + toasts + ')' : ''));
      } finally { await page.context().close(); }
      return { label: `${lang} ${scheme} ${width}`, found };
    }));
    const bad = [], rules = {};
    for (const r of results) {
      const rep = report(r.label, r.found);
      bad.push(...rep.bad);
      for (const k of Object.keys(rep.rules)) rules[k] = (rules[k] || 0) + rep.rules[k];
    }
    assert.equal(bad.length, 0, 'serious or critical violations: ' + JSON.stringify(rules));
  });
}

seed().then(run, (e) => { console.log('FAIL own server: ' + e.message + '\n0 passed, 1 failed'); process.exit(1); });
