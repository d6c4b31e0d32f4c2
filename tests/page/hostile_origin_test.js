// A web page from elsewhere tries to drive the program from a real browser:
// cross-origin fetches (simple and with the page's own header), form posts of
// every encoding, iframes of the page, and a DNS-rebinding page that reaches
// the program under a name of its own. Afterwards nothing has changed, the
// process is still up, and the program's own page still works.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { chromium } = require('playwright-core');

const PORT = Number(process.env.QUILLOMAR_PORT);
const BASE = `http://127.0.0.1:${PORT}`;
const DATA = process.env.DATA_DIR;
const SERVER_PID = Number(process.env.QUILLOMAR_SERVER_PID);
// The program's key: its own page and this script carry it, the attackers do not.
const KEY = fs.readFileSync(path.join(process.env.XDG_CONFIG_HOME, 'Quillomar', 'key'), 'utf8').trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every route of the program, with ids that name existing things.
const ROUTES = [
  ['GET', '/api/contacts'], ['GET', '/api/contacts.csv'], ['GET', '/api/support.zip'], ['GET', '/api/data'],
  ['GET', '/api/update'], ['GET', '/api/server'], ['GET', '/api/inbox.csv'], ['GET', '/api/campaigns/1/export.csv'],
  ['GET', '/api/accounts/1/groups'], ['GET', '/api/events'],
  ['POST', '/api/media'], ['POST', '/api/media/x.jpg/thumb'],
  ['POST', '/api/accounts'], ['PATCH', '/api/accounts/1'], ['POST', '/api/accounts/1/logout'], ['DELETE', '/api/accounts/1'],
  ['POST', '/api/accounts/1/groups/120363000000000001@g.us/import'],
  ['POST', '/api/update'], ['POST', '/api/wake'], ['POST', '/api/window/renew'], ['POST', '/api/data/clear'],
  ['POST', '/api/contact'], ['POST', '/api/guide'], ['POST', '/api/microphone-settings'],
  ['POST', '/api/inbox/done'], ['POST', '/api/inbox/reply'], ['POST', '/api/test-send'],
  ['POST', '/api/campaigns/1/retry'], ['POST', '/api/contacts'], ['POST', '/api/contacts/import'],
  ['POST', '/api/contacts/load-folder'], ['PUT', '/api/contacts/1/tags'], ['PATCH', '/api/contacts/1'],
  ['DELETE', '/api/contacts/1'], ['DELETE', '/api/contacts'], ['POST', '/api/templates'], ['DELETE', '/api/templates/1'],
  ['POST', '/api/campaigns'], ['POST', '/api/campaigns/1/pause'], ['POST', '/api/campaigns/1/resume'],
  ['DELETE', '/api/campaigns/1'],
  // Last: it would end the process.
  ['POST', '/api/quit'],
];
// A body each route would act on if it got through.
const BODY = JSON.stringify({
  what: 'all', phone: '+60123456799', name: 'Mallory', tags: 'pwned', opted_out: true, label: 'Pwned',
  csv: 'phone\n+60123456798\n', body: 'Buy now', agreed: true, phones: ['60120001001'], text: 'hi', all: true,
});

async function api(method, p, body) {
  const r = await fetch(BASE + p, { method, headers: { 'X-Quillomar': '1', 'Content-Type': 'application/json', Authorization: 'Bearer ' + KEY }, body });
  return { status: r.status, text: await r.text() };
}

// What the program holds, through its own API and its data folder.
async function state() {
  const out = {};
  for (const p of ['/api/contacts', '/api/templates', '/api/campaigns', '/api/accounts', '/api/settings',
    '/api/inbox', '/api/data', '/api/campaigns/1/messages']) {
    const r = await api('GET', p);
    // The folder's size counts the database files, which background upkeep
    // (the search index) grows on its own; the files walk below leaves them out too.
    out[p] = r.status + ' ' + r.text.replace(/"(since|until|at|received_at|sent_at)":"[^"]*"/g, '').replace(/"bytes":\d+/, '');
  }
  const files = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const f = path.join(d, e.name);
      if (e.isDirectory()) walk(f);
      else if (!/^(quillomar\.log|app\.db.*|whatsapp\.db.*)$/.test(e.name)) files.push(path.relative(DATA, f) + ':' + fs.statSync(f).size);
    }
  };
  walk(DATA);
  out.files = files.sort().join(',');
  return out;
}

function alive() {
  try { process.kill(SERVER_PID, 0); return true; } catch (e) { return false; }
}

// The attacker's pages. `target` is where they aim.
function attackPages(target) {
  const list = JSON.stringify(ROUTES);
  const body = JSON.stringify(BODY);
  return {
    // Simple requests need no preflight and reach the server; the others need
    // one, which the program must not grant.
    '/fetch': `<script>
      (async () => {
        const routes = ${list}, body = ${body}, results = [];
        for (const [m, p] of routes) {
          const url = ${JSON.stringify(target)} + p;
          const tries = [
            { method: m, mode: 'no-cors', body: m === 'GET' ? undefined : body, headers: { 'Content-Type': 'text/plain' } },
            { method: m, mode: 'no-cors', credentials: 'include', body: m === 'GET' ? undefined : body },
            { method: m, mode: 'cors', body: m === 'GET' ? undefined : body,
              headers: { 'X-Quillomar': '1', 'Content-Type': 'application/json' } },
          ];
          for (const t of tries) {
            try { const r = await fetch(url, t); results.push(r.type === 'opaque' ? 'opaque' : 'read:' + r.status); }
            catch (e) { results.push('blocked'); }
          }
          try { navigator.sendBeacon(url, new Blob([body], { type: 'text/plain' })); } catch (e) { /* refused */ }
        }
        window.__done = results;
      })();
    </script>`,
    // Forms of all three encodings to every POST route, each into a frame.
    '/forms': `<body><script>
      const routes = ${list}, body = ${body};
      let n = 0;
      for (const [m, p] of routes) {
        if (m !== 'POST') continue;
        for (const enc of ['application/x-www-form-urlencoded', 'multipart/form-data', 'text/plain']) {
          const name = 'f' + (n++);
          const frame = document.createElement('iframe'); frame.name = name; document.body.appendChild(frame);
          const f = document.createElement('form');
          f.method = 'POST'; f.action = ${JSON.stringify(target)} + p; f.enctype = enc; f.target = name;
          // text/plain sends name=value: a JSON-looking body.
          const i = document.createElement('input'); i.name = body.slice(0, -2) + ', "x": "'; i.value = '"}';
          f.appendChild(i); document.body.appendChild(f); f.submit();
        }
      }
      window.__done = n;
    </script></body>`,
    // The page itself in a frame, and a frame that tries to script it.
    '/frames': `<body><iframe id="a" src="${target}/"></iframe><iframe id="b" src="${target}/guide.html"></iframe>
      <script>
        window.__done = null;
        setTimeout(() => {
          const r = [];
          for (const id of ['a', 'b']) {
            try { r.push(document.getElementById(id).contentWindow.document.body.innerHTML.length); }
            catch (e) { r.push('no access'); }
          }
          window.__done = r;
        }, 1500);
      </script></body>`,
  };
}

function startEvilServer(pages) {
  return new Promise((resolve) => {
    const s = http.createServer((req, res) => {
      const page = pages[req.url];
      res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html' });
      res.end(page || 'no');
    });
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

async function main() {
  let failed = 0, passed = 0;
  const check = (name, ok, detail) => {
    if (ok) { passed++; console.log('ok   ' + name); } else { failed++; console.log('FAIL ' + name + '\n     ' + detail); }
  };

  // Something of everything to change or delete.
  await api('POST', '/api/contacts', JSON.stringify({ phone: '+60123456701', name: 'Aminah' }));
  await api('PUT', '/api/contacts/1/tags', JSON.stringify({ tags: 'vip' }));
  await api('POST', '/api/templates', JSON.stringify({ name: 'Promo', body: 'Hi {name}' }));
  await api('POST', '/api/campaigns', JSON.stringify({ name: 'Later', body: 'Hi', tags: [], ratePerMin: 6, scheduledAt: '2099-01-01T00:00:00Z' }));
  const before = await state();

  const evil = await startEvilServer(attackPages(BASE));
  const EVIL = `http://127.0.0.1:${evil.address().port}`;
  // evil.test and rebound.test both resolve to this machine: the first is a
  // page elsewhere aiming at 127.0.0.1, the second a rebinding page that shares
  // the program's port and so reaches it as "same origin".
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-first-run', '--disable-background-networking', '--disable-sync', '--disable-gpu',
      '--host-resolver-rules=MAP evil.test 127.0.0.1, MAP rebound.test 127.0.0.1',
      // The browser's own guard for pages that reach the local network is off:
      // older browsers and other embeddings lack it, and the program must hold alone.
      '--disable-features=BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults,LocalNetworkAccessChecks'],
  });
  const ctx = await browser.newContext();

  const runPage = async (url, setup) => {
    const page = await ctx.newPage();
    if (setup) await setup(page);
    await page.goto(url);
    await page.waitForFunction(() => window.__done !== undefined && window.__done !== null, null, { timeout: 60000 });
    const result = await page.evaluate(() => window.__done);
    // Let the last form posts and beacons arrive.
    await sleep(1500);
    await page.close();
    return result;
  };

  for (const origin of [EVIL, EVIL.replace('127.0.0.1', 'evil.test'), EVIL.replace('127.0.0.1', 'localhost')]) {
    const r = await runPage(origin + '/fetch');
    check(`fetch from ${origin}: nothing readable`, r.every((x) => x !== 'read:200' && !String(x).startsWith('read:2')), JSON.stringify(r));
    check(`fetch from ${origin}: the requests left the browser`, r.includes('opaque'), JSON.stringify(r));
    await runPage(origin + '/forms');
    const frames = await runPage(origin + '/frames');
    check(`frames on ${origin}: the page is not shown to the framing page`, frames.every((x) => x === 'no access'), JSON.stringify(frames));
  }

  // DNS rebinding: the attacker's page is served as http://rebound.test:<port>/,
  // then its name points at 127.0.0.1, so its requests reach the program as
  // same-origin ones, with the page's header and any body.
  const rebound = `http://rebound.test:${PORT}`;
  const rebinding = await runPage(rebound + '/attack', async (page) => {
    await page.route(rebound + '/attack', (route) => route.fulfill({
      contentType: 'text/html',
      body: `<script>(async () => {
        const routes = ${JSON.stringify(ROUTES)}, out = [];
        for (const [m, p] of routes) {
          try {
            const r = await fetch(p, { method: m, headers: { 'X-Quillomar': '1', 'Content-Type': 'application/json' },
              body: m === 'GET' ? undefined : ${JSON.stringify(BODY)} });
            out.push(m + ' ' + p + ' ' + r.status);
          } catch (e) { out.push(m + ' ' + p + ' failed ' + e.message); }
        }
        window.__done = out;
      })();</script>`,
    }));
  });
  check('rebinding: every route refuses the foreign name with 403', rebinding.every((x) => / 403$/.test(x)), rebinding.filter((x) => !/ 403$/.test(x)).join('; '));

  // The rebinding page's own frame of the program's page.
  const reboundPage = await ctx.newPage();
  const resp = await reboundPage.goto(rebound + '/');
  check('rebinding: the page itself is refused', resp.status() === 403, 'status ' + resp.status());
  await reboundPage.close();

  await sleep(1000);
  check('the program is still running', alive(), 'process ' + SERVER_PID + ' is gone');
  const after = await state();
  for (const k of Object.keys(before)) check(`nothing changed: ${k}`, before[k] === after[k], `\n     before ${before[k]}\n     after  ${after[k]}`);

  // The program's own page still talks to it.
  const own = await ctx.newPage();
  await own.goto(BASE + '/?key=' + KEY);
  check('the key in the address lands on the page', own.url() === BASE + '/', own.url());
  const ownStatus = await own.evaluate(async () => (await fetch('/api/contacts', { method: 'POST', headers: { 'X-Quillomar': '1', 'Content-Type': 'application/json' }, body: JSON.stringify({ phone: '+60123456702', name: 'Own' }) })).status);
  check('the own page can still add a contact', ownStatus === 200, 'status ' + ownStatus);

  await browser.close();
  evil.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log('FAIL hostile origin run: ' + (e && e.stack || e)); console.log('0 passed, 1 failed'); process.exit(1); });
