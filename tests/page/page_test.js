// Page tests in headless Chromium against the real binary in mock mode.
'use strict';
const assert = require('assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { BASE, PORT, keyOf, test, run, openPage, shot, sleep, stopServer, startServer, serverUp } = require('./harness');

const ROOT = path.join(__dirname, '..', '..');
const TABS = ['send', 'contacts', 'inbox', 'reports', 'accounts', 'connection'];

async function noProblems(page) {
  const csp = await page.cspViolations();
  assert.deepEqual([...page.problems, ...csp.map((c) => 'csp: ' + c)], []);
}
const toasts = (page) => page.$$eval('#toasts .toast', (els) => els.map((e) => ({ text: e.textContent, bad: e.classList.contains('bad') })));

// ---- the shell ----

test('every tab shows without console or policy errors, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const page = await openPage({ colorScheme: scheme });
    await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
    for (const tab of TABS) {
      await page.click(`#tabs button[data-tab="${tab}"]`);
      assert.equal(await page.$eval(`#${tab}`, (s) => s.classList.contains('on')), true, tab);
      if (scheme === 'light') await shot(page, `tab-${tab}`);
    }
    if (scheme === 'dark') {
      await page.click('#tabs button[data-tab="send"]');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(16, 21, 18)');
      await shot(page, 'dark-send');
    }
    await sleep(300);
    await noProblems(page);
    await page.context().close();
  }
});

test('the tab shown last comes back after a reload, and the brand and pill switch tabs', async () => {
  const page = await openPage();
  await page.click('#tabs button[data-tab="reports"]');
  await page.reload();
  assert.equal(await page.$eval('#reports', (s) => s.classList.contains('on')), true);
  await page.click('#connPill');
  assert.equal(await page.$eval('#accounts', (s) => s.classList.contains('on')), true);
  await page.click('#brand b');
  assert.equal(await page.$eval('#send', (s) => s.classList.contains('on')), true);
  await page.context().close();
});

test('the policy header allows no inline script, and the page has none', async () => {
  const res = await fetch(BASE + '/');
  const html = await res.text();
  assert.match(res.headers.get('content-security-policy'), /(^|; )script-src 'self';/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, (html.match(/<script\b/g) || []).length);
  assert.deepEqual(scripts.filter((m) => !/^ src="\/[\w-]+\.js"$/.test(m[1]) || m[2] !== '').map((m) => m[0]), [], 'scripts with inline code');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler attributes');
  // An inline script added later is refused as well.
  const page = await openPage();
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  const ran = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 100));
    return window.__inline === true;
  });
  assert.equal(ran, false);
  assert.match((await page.cspViolations()).join('\n'), /^script-src\S* inline$/);
  await page.context().close();
});

test('without the key the page is refused in three languages; the key in the address lets it in', async () => {
  const page = await openPage({ path: null });
  await page.context().clearCookies();
  const refused = await page.goto(BASE + '/');
  assert.equal(refused.status(), 401);
  const text = await page.textContent('body');
  for (const t of ['Open Quillomar from its shortcut.', '请从 Quillomar 的快捷方式打开它。', 'Buka Quillomar daripada pintasannya.'])
    assert.ok(text.includes(t), t);
  const wrong = await page.goto(BASE + '/?key=' + '0'.repeat(64));
  assert.equal(wrong.status(), 401);
  const landed = await page.goto(BASE + '/?key=' + keyOf(PORT));
  assert.equal(landed.status(), 200);
  assert.equal(page.url(), BASE + '/');
  // The page's own requests carry the cookie.
  const status = await page.evaluate(async () => (await fetch('/api/contacts')).status);
  assert.equal(status, 200);
  const cookie = (await page.context().cookies()).find((c) => c.name === 'quillomar_key');
  assert.ok(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', JSON.stringify(cookie));
  await page.context().close();
});

test('a small window hides the parts marked for large screens', async () => {
  const page = await openPage({ viewport: { width: 400, height: 800 } });
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  assert.equal(await page.$eval('.brand small', (e) => getComputedStyle(e).display), 'none');
  await shot(page, 'small-window');
  await noProblems(page);
  await page.context().close();
});

test('the dialog: Enter clicks OK, Escape is ignored while the action runs', async () => {
  const page = await openPage();
  const result = await page.evaluate(async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    window.__release = release;
    const answer = ask('Title', '<input id="dlgField" type="text">', 'Save', false, async () => { await gate; return true; });
    window.__answer = answer;
    return true;
  });
  assert.equal(result, true);
  await page.focus('#dlgField');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#dlgOk', (b) => b.disabled), true);
  assert.equal(await page.$eval('#dlgField', (i) => i.readOnly), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#dlg', (d) => d.open), true, 'Escape must not close a running dialog');
  await page.evaluate(() => window.__release());
  assert.equal(await page.evaluate(() => window.__answer), true);
  assert.equal(await page.$eval('#dlg', (d) => d.open), false);
  // Without an action Escape answers false.
  const no = page.evaluate(() => ask('Again', '<p>x</p>'));
  await page.waitForSelector('#dlg[open]');
  await page.keyboard.press('Escape');
  assert.equal(await no, false);
  await page.context().close();
});

test('the helpers format times, durations and escapes', async () => {
  const page = await openPage();
  const got = await page.evaluate(() => ({
    esc: esc(`<a href="x">'&'</a>`), escNull: esc(null),
    d: [0.5, 1, 59.2, 60, 61, 120, 2000, 2879, 2880, 4000].map(duration),
    empty: utc(''),
  }));
  assert.equal(got.esc, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(got.escNull, '');
  assert.deepEqual(got.d, ['under a minute', 'about 1 min', 'about 1 h', 'about 1 h', 'about 1 h 1 min', 'about 2 h',
    'about 33 h 20 min', 'about 47 h 59 min', 'about 2 days', 'about 3 days']);
  assert.equal(got.empty, '');
  await page.context().close();
});

test('a window left from an older version asks for a new one once, then closes itself', async () => {
  const page = await openPage({ path: null });
  await page.addInitScript(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = { hostObjects: {} };
    window.__closed = 0;
    window.quillomarClose = () => { window.__closed++; };
  });
  const renew = page.waitForRequest((r) => r.url().endsWith('/api/window/renew') && r.method() === 'POST');
  await page.goto(BASE + '/');
  assert.equal((await renew).headers()['x-quillomar'], '1');
  await page.waitForSelector('#cover');
  assert.match(await page.$eval('#cover', (e) => e.textContent), /^Opening the new window…/);
  await page.waitForFunction(() => window.__closed === 1);
  // A second page within two minutes leaves the window alone.
  let again = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/window/renew')) again++; });
  await page.reload();
  await sleep(500);
  assert.equal(again, 0);
  assert.equal(await page.$('#cover'), null);
  // A window of this version offers its version and is never renewed.
  await page.evaluate(() => localStorage.removeItem('windowRenewed'));
  await page.addInitScript(() => { window.quillomarWindowVersion = () => '1.25.2'; });
  await page.reload();
  await sleep(500);
  assert.equal(again, 0);
  await page.context().close();
});

test('inside the own window text fields get a small edit menu, elsewhere no menu', async () => {
  const page = await openPage({ path: null });
  await page.addInitScript(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = { hostObjects: {} };
    window.quillomarClose = () => {};
    window.quillomarWindowVersion = () => '1.25.2';
  });
  await page.goto(BASE + '/');
  await page.evaluate(() => {
    const i = document.createElement('input');
    i.id = 'field'; i.type = 'text'; i.value = 'hello';
    $('composeFields').appendChild(i);
    navigator.clipboard.readText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  const prevented = await page.evaluate(() => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('footer').dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, true, 'no browser menu outside fields');
  await page.click('#field', { button: 'right' });
  assert.deepEqual(await page.$$eval('.ctx-menu button', (b) => b.map((x) => x.textContent)), ['Cut', 'Copy', 'Paste', 'Select all']);
  await page.click('.ctx-menu button:nth-child(3)');
  await page.waitForSelector('#toasts .toast');
  assert.deepEqual(await toasts(page), [{ text: 'Use Ctrl+V to paste.', bad: true }]);
  assert.equal(await page.$('.ctx-menu'), null);
  await page.context().close();
});

// ---- translation ----

test('the page comes up in the browser language and keeps the one chosen in the menu', async () => {
  const page = await openPage({ locale: 'ms-MY' });
  assert.equal(await page.$eval('html', (h) => h.lang), 'ms');
  assert.equal(await page.$eval('#tabs button[data-tab="send"]', (b) => b.textContent), 'Hantar');
  assert.equal(await page.$eval('#langBtn', (b) => b.textContent), 'BM');
  await shot(page, 'lang-ms');
  await page.click('#langBtn');
  assert.equal(await page.$eval('.lang-menu [aria-checked=true]', (b) => b.dataset.lang), 'ms');
  await Promise.all([page.waitForNavigation(), page.click('.lang-menu [data-lang=en]')]);
  assert.equal(await page.$eval('#tabs button[data-tab="send"]', (b) => b.textContent), 'Send');
  await page.reload();
  assert.equal(await page.$eval('html', (h) => h.lang), 'en');
  // By keyboard: the menu opens on the current language, arrows move, Enter picks.
  await page.focus('#langBtn');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  assert.equal(await page.$eval('#tabs button[data-tab="send"]', (b) => b.textContent), '发送');
  assert.equal(await page.$eval('#quitBtn', (b) => b.title), '完全关闭 Quillomar');
  assert.equal(await page.$eval('#verTag', (b) => b.title), '前往“设置”');
  assert.equal(await page.$eval('.brand b', (b) => b.textContent), 'Quillomar');
  assert.match(await page.$eval('footer', (f) => f.textContent), /使用指南/);
  await shot(page, 'lang-zh');
  // Escape closes the menu without a change.
  await page.click('#langBtn');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.lang-menu'), null);
  await noProblems(page);
  await page.context().close();
});

test('no English text of the document is left once it is translated', async () => {
  for (const lang of ['zh', 'ms']) {
    const page = await openPage({ storage: { lang } });
    const left = await page.evaluate(() => {
      const out = [];
      const skip = 'script, style, .brand, .lang-wrap';
      const squash = (x) => x.trim().replace(/\s+/g, ' ');
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const text = squash(n.nodeValue);
        if (text && !n.parentElement.closest(skip) && Object.prototype.hasOwnProperty.call(WORDS, text) && WORDS[text][LANG === 'zh' ? 0 : 1] !== text) out.push(text);
      }
      document.querySelectorAll('[placeholder], [title], [aria-label]').forEach((el) => {
        if (el.closest(skip)) return;
        for (const a of ['placeholder', 'title', 'aria-label']) {
          const v = el.getAttribute(a);
          if (v && Object.prototype.hasOwnProperty.call(WORDS, squash(v))) out.push(a + ': ' + v);
        }
      });
      return out;
    });
    assert.deepEqual(left, [], lang);
    await page.context().close();
  }
});

test('server messages and page texts are translated by their exact wording', async () => {
  const page = await openPage({ storage: { lang: 'zh' } });
  const cases = [
    { name: 'a known message', call: ['tMsg', 'WhatsApp not connected'], want: 'WhatsApp 未连接' },
    { name: 'an unknown message stays English', call: ['tMsg', 'Something nobody wrote'], want: 'Something nobody wrote' },
    { name: 'a pattern with a count', call: ['tMsg', 'Quillomar can link 100 numbers at most'], want: 'Quillomar 最多可关联 100 个号码' },
    { name: 'a pattern whose part is a message', call: ['tMsg', 'Could not send the reply: WhatsApp not connected'], want: '无法发送回复：WhatsApp 未连接' },
    { name: 'a pattern keeps an unknown part', call: ['tMsg', 'WhatsApp refused the connection: code 403'], want: 'WhatsApp 拒绝了连接：code 403' },
    { name: 'empty stays empty', call: ['tMsg', ''], want: '' },
    { name: 'a Chinese value drops the space', call: ['t', '{n} numbers', { n: '三' }], want: '三个号码' },
    { name: 'a digit keeps the space', call: ['t', '{n} numbers', { n: 3 }], want: '3 个号码' },
    { name: 'a missing value stays as written', call: ['t', '{n} numbers', {}], want: '{n} 个号码' },
    { name: 'an untranslated text is itself', call: ['t', 'Not a key {x}', { x: 1 }], want: 'Not a key 1' },
  ];
  for (const c of cases) {
    const got = await page.evaluate(([fn, a, b]) => window[fn](a, b), c.call);
    assert.equal(got, c.want, c.name);
  }
  const english = await openPage({ storage: { lang: 'en' } });
  assert.equal(await english.evaluate(() => tMsg('WhatsApp not connected')), 'WhatsApp not connected');
  await english.context().close();
  await page.context().close();
});

// Every text of the page goes through t, and every message the server fails
// with must be known to the tables, or the user reads English.
test('every text of the page and every server message has both translations', async () => {
  const page = await openPage();
  const tables = await page.evaluate(() => ({
    words: WORDS, patterns: PATTERNS.map((p) => [p[0].source, p[1], p[2]]),
  }));
  const missing = [];
  for (const [k, v] of Object.entries(tables.words)) {
    if (!Array.isArray(v) || v.length !== 2 || !v[0] || !v[1]) missing.push('incomplete entry: ' + k);
    const holes = (s) => (s.match(/\{[a-z]+\}/gi) || []).sort().join();
    if (v[0] && holes(v[0]) !== holes(k)) missing.push('Chinese placeholders differ: ' + k);
    if (v[1] && holes(v[1]) !== holes(k)) missing.push('Malay placeholders differ: ' + k);
  }
  for (const p of tables.patterns) {
    if (!p[0].startsWith('^') || !p[0].endsWith('$')) missing.push('pattern not anchored: ' + p[0]);
    if (!p[1] || !p[2]) missing.push('pattern without a translation: ' + p[0]);
  }
  const known = (text) => Object.prototype.hasOwnProperty.call(tables.words, text) ||
    tables.patterns.some((p) => new RegExp(p[0]).test(text));
  // The shell and the attachment row; the screens' files have their own check.
  const html = ['index.html', 'shell.js', 'attachments.js', 'recorder.js', 'player.js']
    .map((f) => fs.readFileSync(path.join(ROOT, 'web', f), 'utf8')).join('\n');
  for (const m of html.matchAll(/\bt\('((?:[^'\\]|\\.)+)'/g)) {
    const text = m[1].replace(/\\'/g, "'");
    if (!known(text)) missing.push('page text: ' + text);
  }
  for (const m of html.matchAll(/^\s*(?:if \([^)]*\) )?return '((?:[^'\\]|\\.)+)';$/gm)) {
    if (/[A-Z].* /.test(m[1]) && !known(m[1])) missing.push('page message: ' + m[1]);
  }
  // Server messages: every literal text handed to fail(...) or to an error a
  // route answers with its status (errBadInput(...) and the like), with
  // printf holes filled with sample values.
  const srcFiles = [];
  (function walk(dir) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p); else if (/\.(cc|h)$/.test(e.name)) srcFiles.push(p);
    }
  })(path.join(ROOT, 'src'));
  for (const f of srcFiles) {
    const src = fs.readFileSync(f, 'utf8');
    const literal = '"((?:[^"\\\\]|\\\\.)*)"\\s*\\)';
    const shapes = new RegExp('\\bfail\\(\\s*[\\w.]+\\s*,\\s*\\d{3}\\s*,\\s*' + literal + '|' +
      '\\berr(?:BadInput|Forbidden|NotFound|TooSoon|WhatsAppRefused)\\(\\s*' + literal, 'g');
    for (const found of src.matchAll(shapes)) {
      const m = [found[0], found[1] ?? found[2]];
      const text = m[1].replace(/\\"/g, '"').replace(/%d/g, '7').replace(/%s/g, 'x');
      if (!known(text)) missing.push(`server message (${path.relative(ROOT, f)}): ${text}`);
    }
  }
  assert.deepEqual(missing, []);
  await page.context().close();
});

test('the company name becomes a link, but not after "by" or inside the brand', async () => {
  const page = await openPage();
  assert.equal(await page.$$eval('.brand a.jc', (a) => a.length), 0);
  assert.equal(await page.$eval('footer a.jc', (a) => a.title), 'Message Ovenbird Studio on WhatsApp');
  const added = await page.evaluate(async () => {
    const p = document.createElement('p');
    p.id = 'later';
    p.textContent = 'Write to Ovenbird Studio, made by Ovenbird Studio.';
    $('send').appendChild(p);
    await new Promise((r) => setTimeout(r, 50));
    return [p.querySelectorAll('a.jc').length, p.textContent];
  });
  assert.deepEqual(added, [1, 'Write to Ovenbird Studio, made by Ovenbird Studio.']);
  const calls = [];
  page.on('request', (r) => { if (r.url().includes('/api/contact') || r.url().includes('/api/guide')) calls.push(r.method() + ' ' + r.url().replace(BASE, '')); });
  await page.click('footer a.jc');
  await page.click('footer a.guide');
  await sleep(300);
  assert.deepEqual(calls, ['POST /api/contact', 'POST /api/guide?lang=en']);
  assert.equal(page.url(), BASE + '/', 'the page never navigates away');
  await page.context().close();
});

// ---- attachments ----

const FILES = fs.mkdtempSync(path.join(os.tmpdir(), 'qpage-'));
process.on('exit', () => fs.rmSync(FILES, { recursive: true, force: true }));
function tmpFile(name, bytes) {
  const p = path.join(FILES, name);
  fs.writeFileSync(p, bytes);
  return p;
}

// Catches uploads so the page's side can be checked without the store.
async function catchUploads(page) {
  const seen = [];
  await page.route('**/api/media', async (route) => {
    const req = route.request();
    const h = req.headers();
    const body = req.postDataBuffer() || Buffer.alloc(0);
    seen.push({ headers: h, size: body.length, head: body.subarray(0, 4) });
    const name = decodeURIComponent(h['x-file-name'] || 'file');
    const ext = (name.match(/\.([a-z0-9]+)$/i) || [, 'bin'])[1].toLowerCase();
    const kind = /^image\/(jpeg|png)/.test(h['content-type']) ? 'image' : h['content-type'] === 'video/mp4' ? (h['x-media-gif'] ? 'gif' : 'video') : 'document';
    await route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ id: 'a'.repeat(64) + '.' + ext, name, kind, mime: h['content-type'] }) });
  });
  seen.thumbs = [];
  await page.route('**/api/media/*/thumb', async (route) => {
    seen.thumbs.push(route.request().headers()['content-type']);
    await route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
  });
  return seen;
}

async function dropFile(page, selector, name, type, size) {
  await page.evaluate(({ selector, name, type, size }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(size)], name, { type }));
    const target = document.querySelector(selector);
    target.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }));
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, { selector, name, type, size });
}

test('attachments are refused before any upload when they cannot be sent', async () => {
  const page = await openPage();
  const uploads = await catchUploads(page);
  const cases = [
    { name: 'a CSV file', file: 'people.csv', how: 'choose', want: 'A CSV file cannot be attached. To import contacts from it, use the Contacts tab.' },
    { name: 'an Excel file dropped', file: 'people.xlsx', how: 'drop', want: 'To import contacts from this file, drop it on the Contacts tab. To send it as an attachment, use the “Attach a file” button.' },
    { name: 'a program', file: 'setup.exe', how: 'choose', want: 'This kind of file cannot be attached. Use a picture, a GIF, an MP4 video, an MP3, M4A or OGG audio file, or a PDF, Word, Excel, PowerPoint or text file.' },
    { name: 'a 17 MB PDF', file: 'big.pdf', size: 17 * 1024 * 1024, how: 'choose', want: 'The file is too large. The limit is 16 MB.' },
  ];
  for (const c of cases) {
    await page.evaluate(() => { $('toasts').innerHTML = ''; });
    if (c.how === 'drop') await dropFile(page, '#send', c.file, '', c.size || 10);
    else await page.setInputFiles('#attachInput', tmpFile(c.file, Buffer.alloc(c.size || 10)));
    await page.waitForSelector('#toasts .toast');
    assert.deepEqual(await toasts(page), [{ text: c.want, bad: true }], c.name);
  }
  assert.equal(uploads.length, 0);
  // The same Excel file chosen with the button goes as a document.
  await page.setInputFiles('#attachInput', tmpFile('people.xlsx', Buffer.from('PK\x03\x04 not really')));
  await page.waitForFunction(() => S.media && S.media.name === 'people.xlsx');
  assert.equal(uploads.length, 1);
  assert.equal(await page.$eval('#attachInfo', (e) => e.textContent), '📄 people.xlsx');
  assert.equal(await page.$eval('#attachBtn', (e) => e.textContent), 'Change file');
  await page.click('#attachRemove');
  assert.equal(await page.evaluate(() => S.media), null);
  await noProblems(page);
  await page.context().close();
});

test('pictures and GIFs are converted in the page and upload with their headers', async () => {
  const page = await openPage();
  const uploads = await catchUploads(page);
  // A WebP made by the browser itself.
  const webp = Buffer.from(await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 300; c.height = 200;
    const g = c.getContext('2d');
    g.fillStyle = '#c33'; g.fillRect(0, 0, 300, 200);
    const b = await new Promise((r) => c.toBlob(r, 'image/webp', 0.8));
    return Array.from(new Uint8Array(await b.arrayBuffer()));
  }));
  await page.setInputFiles('#attachInput', tmpFile('photo.webp', webp));
  await page.waitForFunction(() => S.media && /photo/.test(S.media.name));
  let up = uploads.pop();
  assert.equal(up.headers['content-type'], 'image/jpeg');
  assert.equal(up.headers['x-file-name'], 'photo.jpg');
  assert.equal(up.headers['x-quillomar'], '1');
  assert.deepEqual([...up.head.subarray(0, 3)], [0xff, 0xd8, 0xff], 'JPEG bytes');

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qgif-'));
  const still = path.join(work, 'one frame.gif'), moving = path.join(work, 'moving.gif');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=blue:s=80x60', '-frames:v', '1', still]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=s=120x90:r=10', '-t', '1.5', moving]);
  await page.evaluate(() => { $('toasts').innerHTML = ''; });
  await page.setInputFiles('#attachInput', still);
  await page.waitForFunction(() => S.media && /one frame/.test(S.media.name));
  up = uploads.pop();
  assert.equal(up.headers['content-type'], 'image/jpeg');
  assert.equal(up.headers['x-file-name'], encodeURIComponent('one frame.jpg'));
  assert.deepEqual(await toasts(page), [], 'a still GIF is a picture without a warning');

  await page.setInputFiles('#attachInput', moving);
  await page.waitForFunction(() => S.media && /moving/.test(S.media.name), null, { timeout: 15000 });
  up = uploads.pop();
  const mp4 = await page.evaluate(() => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported('video/mp4;codecs=avc1.42E01E'));
  if (mp4) {
    assert.equal(up.headers['content-type'], 'video/mp4');
    assert.equal(up.headers['x-media-gif'], '1');
    assert.equal(up.headers['x-file-name'], 'moving.mp4');
    assert.equal(up.headers['x-media-width'], '120');
    assert.equal(up.headers['x-media-height'], '90');
    assert.ok(Number(up.headers['x-media-seconds']) >= 1);
    await sleep(200);
    assert.deepEqual(uploads.thumbs, ['image/jpeg'], 'the preview picture follows the video');
  } else {
    // This Chromium records no H.264: the GIF goes as a still picture, with the warning.
    assert.equal(up.headers['content-type'], 'image/jpeg');
    assert.deepEqual(await toasts(page), [{ bad: true,
      text: 'This browser cannot convert moving GIFs, so it was attached as a still picture. Use Chrome or Edge for moving GIFs.' }]);
  }
  fs.rmSync(work, { recursive: true, force: true });
  await noProblems(page);
  await page.context().close();
});

test('a failed upload keeps the attachment there was before', async () => {
  const page = await openPage();
  await page.route('**/api/media', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"the file is empty"}' }));
  await page.evaluate(() => setAttachment({ id: 'b'.repeat(64) + '.pdf', name: 'old.pdf', kind: 'document', mime: 'application/pdf' }));
  await page.setInputFiles('#attachInput', tmpFile('new.pdf', Buffer.from('%PDF-1.4')));
  await page.waitForSelector('#toasts .toast');
  assert.deepEqual(await toasts(page), [{ text: 'the file is empty', bad: true }]);
  assert.equal(await page.evaluate(() => S.media.name), 'old.pdf');
  assert.equal(await page.$eval('#attachInfo', (e) => e.textContent), '📄 old.pdf');
  await page.context().close();
});

test('stored attachments show and play in the preview, and a stored page or SVG cannot act as one', async () => {
  const page = await openPage();
  const png = Buffer.from(await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 120; c.height = 80;
    c.getContext('2d').fillRect(0, 0, 120, 80);
    const b = await new Promise((r) => c.toBlob(r, 'image/png'));
    return Array.from(new Uint8Array(await b.arrayBuffer()));
  }));
  await page.setInputFiles('#attachInput', tmpFile('dark.png', png));
  await page.waitForFunction(() => {
    const i = document.querySelector('#preview .preview-media img');
    return S.media && S.media.kind === 'image' && i && i.complete && i.naturalWidth === 120;
  });

  const h264 = await page.evaluate(() => document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"') !== '');
  if (h264) {
    await page.setInputFiles('#attachInput', path.join(ROOT, 'tests/media/fixtures/plain.mp4'));
    await page.waitForFunction(() => {
      const v = document.querySelector('#preview .preview-media video');
      return S.media && S.media.kind === 'video' && v && v.readyState >= 1 && v.videoWidth === 64;
    }, null, { timeout: 15000 });
  }

  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qogg-'));
  const ogg = path.join(work, 'note.ogg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'libopus', ogg]);
  await page.setInputFiles('#attachInput', ogg);
  await page.waitForFunction(() => S.media && S.media.kind === 'voice', null, { timeout: 10000 });
  const seconds = await page.evaluate(() => new Promise((done) => {
    const a = new Audio();
    a.onloadedmetadata = () => done(a.duration);
    a.onerror = () => done('error ' + (a.error && a.error.code));
    a.src = '/api/media/' + encodeURIComponent(S.media.id);
  }));
  assert.ok(seconds > 0.5 && seconds < 2, 'the voice note plays: ' + seconds);
  fs.rmSync(work, { recursive: true, force: true });
  await noProblems(page);

  // Opened on its own, an uploaded web page is a download and an SVG has no origin of ours.
  const stored = await page.evaluate(async () => {
    const up = (body, name) => fetch('/api/media', { method: 'POST', headers: { 'X-Quillomar': '1', 'X-File-Name': name }, body })
      .then((r) => r.json()).then((j) => '/api/media/' + j.id);
    const form = '<form action="https://example.com/" method="post"><input name="x"></form>';
    return {
      html: await up('<!doctype html><html><body>' + form + '</body></html>', 'page.html'),
      svg: await up('<svg xmlns="http://www.w3.org/2000/svg"><foreignObject width="100" height="100">' +
        '<body xmlns="http://www.w3.org/1999/xhtml">' + form + '</body></foreignObject></svg>', 'x.svg'),
    };
  });
  const other = await page.context().newPage();
  const [download] = await Promise.all([other.waitForEvent('download'), other.goto(BASE + stored.html).catch(() => {})]);
  assert.equal(download.suggestedFilename(), 'file.html');
  await other.goto(BASE + stored.svg);
  assert.equal(await other.evaluate(() => self.origin), 'null');
  await page.context().close();
});

// ---- the recorder ----

test('a recording shorter than 700 ms is thrown away without an upload', async () => {
  const page = await openPage();
  let uploads = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/media')) uploads++; });
  await page.click('#recBtn');
  await page.waitForSelector('#recStop');
  await page.evaluate(() => $('recStop').click());
  await page.waitForSelector('#toasts .toast');
  assert.deepEqual(await toasts(page), [{ text: 'That recording was too short. Hold on a moment longer.', bad: true }]);
  assert.equal(await page.$eval('#recPanel', (p) => p.hidden), true);
  assert.equal(uploads, 0);
  await page.context().close();
});

test('a voice note recorded with the fake microphone uploads and comes back as a voice note', async () => {
  const page = await openPage();
  await page.click('#recBtn');
  await page.waitForSelector('#recStop');
  assert.equal(await page.$eval('#recBtn', (b) => b.disabled), true, 'no second recording while one runs');
  await sleep(2500);
  assert.match(await page.$eval('#recTime', (e) => e.textContent), /^0:0[2-3]$/);
  assert.ok(await page.$$eval('#recMeter i', (b) => b.length) > 10, 'the meter moves');
  await shot(page, 'recorder-recording');
  await page.click('#recStop');
  await page.waitForSelector('#recUse');
  assert.equal(await page.$$eval('#recReview .player canvas', (c) => c.length), 1);
  await page.click('#recReview .player button');
  await page.waitForFunction(() => document.querySelector('#recReview .player button').textContent === '❚❚');
  await shot(page, 'recorder-review');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/media') && r.method() === 'POST');
  await page.click('#recUse');
  const req = await sent;
  const h = req.headers();
  assert.equal(h['x-media-voice'], '1');
  assert.match(h['content-type'], /^audio\/webm/);
  assert.match(decodeURIComponent(h['x-file-name']), /^Voice note .+\.webm$/);
  assert.doesNotMatch(decodeURIComponent(h['x-file-name']), /[\\/:]/);
  assert.ok(Number(h['x-media-seconds']) >= 2);
  assert.equal(Buffer.from(h['x-media-wave'], 'base64').length, 64);
  await page.waitForFunction(() => S.media || document.querySelector('#toasts .toast.bad'), null, { timeout: 15000 });
  const media = await page.evaluate(() => S.media);
  assert.ok(media, 'upload failed: ' + JSON.stringify(await toasts(page)));
  assert.equal(media.kind, 'voice');
  assert.match(media.name, /\.ogg$/);
  assert.deepEqual(await toasts(page), [{ text: 'Voice note ready. It will arrive as a real WhatsApp voice note.', bad: false }]);
  assert.equal(await page.$eval('#attachInfo', (e) => e.textContent), '🎤 ' + media.name);
  assert.equal(await page.$eval('#attachNote', (e) => e.hidden), false);
  const file = Buffer.from(await (await fetch(BASE + '/api/media/' + media.id)).arrayBuffer());
  assert.equal(file.subarray(0, 4).toString(), 'OggS');
  assert.ok(file.includes(Buffer.from('OpusHead')));
  await page.waitForSelector('#preview .player');
  await shot(page, 'voice-note-attached');
  await noProblems(page);
  await page.context().close();
});

test('a recording counts down its last 30 seconds and stops by itself at 5 minutes', async () => {
  const page = await openPage({ path: null });
  await page.clock.install();
  await page.goto(BASE + '/');
  // A steady loud signal, so the hint is about time and not about silence.
  await page.evaluate(() => {
    AnalyserNode.prototype.getByteTimeDomainData = function (a) { for (let i = 0; i < a.length; i++) a[i] = i % 2 ? 188 : 68; };
  });
  await page.click('#recBtn');
  await page.waitForSelector('#recStop');
  const hint = () => page.evaluate(() => [document.getElementById('recHint').textContent, document.getElementById('recHint').className]);
  await page.clock.runFor(1000);
  assert.deepEqual(await hint(), ['Recording… speak now', 'rec-hint hint']);
  await sleep(1500); // real time for the recorder to gather sound
  await page.clock.runFor(275000);
  // The page's clock also moved on by itself while the real time passed.
  let [text, cls] = await hint();
  assert.match(text, /^2[0-4] seconds left$/);
  assert.equal(cls, 'rec-hint hint warn');
  assert.match(await page.evaluate(() => document.getElementById('recTime').textContent), /^4:(3\d|40)$/);
  await page.clock.runFor(18000);
  [text] = await hint();
  assert.match(text, /^[2-6] seconds left$/);
  await page.clock.runFor(8000);
  await page.waitForSelector('#recUse', { timeout: 10000 });
  assert.equal(await page.evaluate(() => rec.ms >= 300000 && rec.ms < 301000), true);
  assert.equal(await page.$eval('#recBtn', (b) => b.disabled), false);
  await page.context().close();
});

test('a refused microphone shows the help with a way to try again', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  });
  await page.click('#recBtn');
  await page.waitForSelector('#micHelp:not([hidden])');
  assert.match(await page.$eval('#micHelp', (e) => e.textContent),
    /^The browser blocked the microphone\. Allow it in the browser’s site settings for this page, then try again\. \(NotAllowedError: Permission denied\)/);
  assert.ok(await page.$('#micRetry'));
  await page.context().close();
});

// ---- the guide ----

test('the guide shows one language and topic by the address fragment alone', async () => {
  const page = await openPage({ path: '/guide.html' });
  const visible = () => page.$$eval('section[data-sl]', (s) => s.filter((e) => e.offsetParent !== null).map((e) => e.id));
  assert.deepEqual(await visible(), ['s1']);
  assert.equal(await page.$$eval('script', (s) => s.length), 0);
  await shot(page, 'guide-en');
  await page.goto(BASE + '/guide.html#zh-s1');
  assert.deepEqual(await visible(), ['zh-s1']);
  const links = await page.$$eval('.hgroup', (gs) => {
    const g = gs.find((e) => e.offsetParent !== null);
    return [...g.querySelectorAll('.langs a')].map((a) => [a.textContent, a.getAttribute('href')]);
  });
  assert.deepEqual(links, [['EN', '#s1'], ['中文', '#zh-s1'], ['BM', '#ms-s1']]);
  await shot(page, 'guide-zh');
  await page.goto(BASE + '/guide.html#ms-s1');
  await page.click('nav.gtabs[data-sl=ms] a[href="#ms-s3"]');
  assert.deepEqual(await visible(), ['ms-s3']);
  await shot(page, 'guide-ms-faq');
  const en = await page.$$eval('.hgroup', (gs) => gs.find((e) => e.offsetParent !== null).querySelector('.langs a').getAttribute('href'));
  await page.click(`.hgroup a[href="${en}"] >> visible=true`);
  assert.deepEqual(await visible(), ['s3']);
  // The server writes the program's own support link into the guide.
  const contact = await (await fetch(BASE + '/api/contact', { method: 'POST', headers: { 'X-Quillomar': '1' } })).json();
  const ctas = await page.$$eval('a.cta', (as) => [...new Set(as.map((a) => a.href))]);
  assert.deepEqual(ctas, [contact.url]);
  await noProblems(page);
  await page.context().close();
});

// ---- the server watch and Quit (last: they stop the server) ----

test('the page shows that the server stopped, and reloads when it is back', async () => {
  const page = await openPage();
  await page.waitForFunction(() => !document.documentElement.classList.contains('loading'));
  await sleep(500);
  await stopServer();
  await page.waitForSelector('#cover', { timeout: 35000 });
  assert.match(await page.$eval('#cover', (e) => e.textContent), /Quillomar has stopped/);
  await shot(page, 'server-stopped');
  const reloaded = page.waitForEvent('load', { timeout: 30000 });
  await startServer();
  await reloaded;
  await page.waitForSelector('#tabs');
  assert.equal(await page.$('#cover'), null);
  await page.context().close();
});

test('Quit asks, stops the server and tells the user', async () => {
  await serverUp();
  const page = await openPage();
  await page.click('#quitBtn');
  await page.waitForSelector('#dlg[open]');
  assert.equal(await page.$eval('#dlgTitle', (e) => e.textContent), 'Stop Quillomar?');
  assert.equal(await page.$eval('#dlgOk', (e) => e.className), 'btn danger');
  await shot(page, 'quit-dialog');
  await page.click('#dlgOk');
  await page.waitForSelector('#cover');
  assert.match(await page.$eval('#cover', (e) => e.textContent), /You can close this window/);
  const end = Date.now() + 5000;
  let down = false;
  while (!down && Date.now() < end) {
    try { await fetch(BASE + '/'); await sleep(100); } catch (e) { down = true; }
  }
  assert.ok(down, 'the server must stop after Quit');
  await page.context().close();
});

run();
