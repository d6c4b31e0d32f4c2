// Several tabs of one browser against the run's server, restarted here with
// the idle stop on: one tab holds the event stream and the others hear from
// it, the stream moves when its tab closes, and the update pill stays out of
// the way while the page cannot reach the program.
'use strict';
const assert = require('assert/strict');
const { BASE, test, run, openPage, shot, sleep, stopServer, startServer } = require('./harness');

const loaded = () => !!S.acc && !document.documentElement.classList.contains('loading') && !document.getElementById('cover');

async function alive() {
  try { return (await fetch(BASE + '/api/accounts')).ok; } catch (e) { return false; }
}

// Every page of a browser context of its own, with its errors recorded.
async function openTabs(n, initScript) {
  const first = await openPage({ path: null, storage: { lang: 'en' } });
  const ctx = first.context();
  if (initScript) await ctx.addInitScript(initScript);
  const pages = [first];
  while (pages.length < n) {
    const p = await ctx.newPage();
    p.problems = [];
    p.on('pageerror', (e) => p.problems.push('page error: ' + e.message));
    pages.push(p);
  }
  for (const p of pages) await p.goto(BASE + '/', { timeout: 10000 });
  for (const p of pages) await p.waitForFunction(loaded, null, { timeout: 10000 });
  return { ctx, pages };
}

async function holders(pages) {
  const out = [];
  for (const p of pages) out.push(await p.evaluate(() => ({ leading: watch.leading, stream: !!watch.es })));
  return out;
}

async function oneHolder(pages) {
  const end = Date.now() + 5000;
  for (;;) {
    const h = await holders(pages);
    const lead = h.filter((x) => x.leading);
    if (lead.length === 1) {
      assert.deepEqual(h.filter((x) => x.stream).length, 1, 'only the holder has a stream');
      return pages[h.findIndex((x) => x.leading)];
    }
    if (Date.now() > end) assert.fail('holders: ' + JSON.stringify(h));
    await sleep(100);
  }
}

// The program goes away: every tab shows the stopped cover; it comes back:
// every tab reloads by itself.
async function allHearTheServerGoAndReturn(pages) {
  await stopServer();
  await Promise.all(pages.map((p) => p.waitForSelector('#cover', { timeout: 40000 })));
  const reloads = pages.map((p) => p.waitForEvent('load', { timeout: 30000 }));
  await startServer();
  await Promise.all(reloads);
  await Promise.all(pages.map((p) => p.waitForFunction(loaded, null, { timeout: 10000 })));
}

let ten = null;

test('tabs: ten tabs of one browser load, share one stream and all hear the server go and return', async () => {
  // The idle stop on, as for a user: a stream that passes badly lets it fire.
  process.env.KEEP_RUNNING = '';
  await stopServer();
  await startServer();
  ten = await openTabs(10);
  await oneHolder(ten.pages);
  await allHearTheServerGoAndReturn(ten.pages);
  await oneHolder(ten.pages);
  // Failed loads while the program was away are expected; script errors are not.
  for (const p of ten.pages) assert.deepEqual(p.problems.filter((m) => m.startsWith('page error')), []);
});

test('tabs: when the holding tab closes another takes the stream and the program keeps running', async () => {
  const leader = await oneHolder(ten.pages);
  await leader.close();
  ten.pages = ten.pages.filter((p) => p !== leader);
  const next = await oneHolder(ten.pages);
  // Well past the idle stop's 2 s after a stream closed.
  await sleep(3500);
  assert.ok(await alive(), 'the program must keep running while tabs are open');
  await shot(next, 'tabs-after-takeover');
  await allHearTheServerGoAndReturn(ten.pages);
});

test('tabs: without locks or a broadcast channel each tab holds a stream of its own', async () => {
  const cases = [
    ['no locks', () => { Object.defineProperty(Navigator.prototype, 'locks', { get: () => undefined }); }],
    ['no broadcast channel', () => { delete window.BroadcastChannel; }]
  ];
  for (const [name, init] of cases) {
    const { ctx, pages } = await openTabs(2, init);
    assert.deepEqual(await holders(pages), [{ leading: false, stream: true }, { leading: false, stream: true }], name);
    await ctx.close();
  }
});

test('tabs: the update pill is neutral, and hidden while the program cannot be reached', async () => {
  const page = await openPage({ path: null, storage: { lang: 'en' } });
  await page.context().route('**/api/server', (route) => route.fulfill({ json: { configured: true, status: 'unreachable', detail: 'no route to host' } }));
  await page.goto(BASE + '/');
  const pill = page.locator('#srvPill');
  await pill.waitFor({ state: 'visible' });
  assert.equal(await pill.textContent(), 'Updates unavailable');
  assert.equal(await pill.getAttribute('class'), 'pill info');
  assert.equal(await pill.getAttribute('title'), 'no route to host');
  await stopServer();
  // At the stream's first error, long before the stopped cover.
  await pill.waitFor({ state: 'hidden', timeout: 5000 });
  assert.equal(await page.$('#cover'), null);
  await shot(page, 'tabs-program-gone-no-update-pill');
  // Back before the cover: the stream reconnects and the pill returns.
  await startServer();
  await pill.waitFor({ state: 'visible', timeout: 15000 });
  await page.context().close();
});

test('tabs: in Chinese and Malay the pill is translated', async () => {
  for (const [lang, text] of [['zh', '无法获取更新'], ['ms', 'Kemas kini tidak tersedia']]) {
    const page = await openPage({ path: null, storage: { lang } });
    await page.context().route('**/api/server', (route) => route.fulfill({ json: { configured: true, status: 'responded', detail: '' } }));
    await page.goto(BASE + '/');
    await page.locator('#srvPill').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#srvPill'), text);
    await page.context().close();
  }
});

test('tabs: closing the last tab still stops the program', async () => {
  await ten.ctx.close();
  const end = Date.now() + 8000;
  while (Date.now() < end && await alive()) await sleep(200);
  assert.equal(await alive(), false, 'the idle stop must end the program once no tab is open');
});

run();
