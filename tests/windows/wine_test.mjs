// The Windows program under Wine, driven over HTTP as the page drives it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { App, appFolder, bootWine, dataDir, root, shutdownWine } from './harness.mjs';

before(() => bootWine());
after(() => shutdownWine());

test('serves the page and guards the API', async () => {
  const app = await App.start(appFolder('page'));
  try {
    const page = await app.api('GET', '/');
    assert.equal(page.status, 200);
    assert.match(page.body.toString(), /<html/);
    assert.match(app.out, /Quillomar by Ovenbird Studio is running\. Open http:\/\/127\.0\.0\.1:\d+ in your browser\./);

    const cases = [
      { name: 'foreign origin', method: 'GET', path: '/api/accounts', headers: { Origin: 'http://evil.example' }, status: 403 },
      { name: 'cross-site fetch', method: 'GET', path: '/api/contacts', headers: { 'Sec-Fetch-Site': 'cross-site' }, status: 403 },
      { name: 'post without the header', method: 'POST', path: '/api/contacts', headers: { 'X-Quillomar': '' }, status: 403 },
      { name: 'other host name', method: 'GET', path: '/', headers: { Host: 'rebind.example:80' }, status: 403 },
      { name: 'own origin', method: 'GET', path: '/api/accounts', headers: { Origin: app.url }, status: 200 },
    ];
    for (const c of cases) {
      const r = await app.api(c.method, c.path, undefined, c.headers);
      assert.equal(r.status, c.status, c.name);
    }
  } finally {
    await app.stop();
  }
});

test('imports a CSV file', async () => {
  const app = await App.start(appFolder('csv'));
  try {
    const csv = 'Name,Phone Number,City\nAisyah,012-345 6789,Ipoh\nBad,12,\nBéatrice,+60 19 876 5432,Kuala Lumpur\n';
    const r = await app.api('POST', '/api/contacts/import', { csv, countryCode: '60', tag: 'vip' });
    assert.equal(r.status, 200, r.body.toString());
    assert.deepEqual([r.json.imported, r.json.invalid], [2, 1]);
    const list = await app.api('GET', '/api/contacts');
    const phones = JSON.stringify(list.json);
    assert.match(phones, /60123456789/);
    assert.match(phones, /60198765432/);
    // The unknown column became a variable under its normalised key.
    assert.match(phones, /"city"/);
  } finally {
    await app.stop();
  }
});
