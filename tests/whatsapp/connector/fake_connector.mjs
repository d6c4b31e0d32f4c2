// A scripted stand-in for connector/connector.mjs: speaks the same line
// protocol without WhatsApp. The test drives it with "fake.*" calls.
import { createInterface } from 'node:readline';
import { appendFileSync } from 'node:fs';

const send = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
const storeCalls = new Map();
let nextStore = 1;
const opens = [];
const store = (device, op, args = {}) => new Promise((resolve, reject) => {
  const id = nextStore++;
  storeCalls.set(id, { resolve, reject });
  send({ type: 'store', id, device, op, ...args });
});
if (process.env.FAKE_STARTS) appendFileSync(process.env.FAKE_STARTS, 'start\n');

const ops = {
  async open(m) {
    opens.push(m.client);
    const creds = await store(m.device, 'creds.get');
    const me = creds ? JSON.parse(creds).me : null;
    setTimeout(() => {
      if (m.qr) send({ type: 'event', client: m.client, event: 'qr', item: 'code', code: `code-${opens.length}` });
      else if (me) send({ type: 'event', client: m.client, event: 'connected', jid: me.id, lid: me.lid || '' });
    }, 10);
    return {};
  },
  async close() { return {}; },
  async logout() { return {}; },
  async 'on-whatsapp'(m) {
    if (m.queries[0] === '+hang') return new Promise(() => {});
    return m.queries.map((q) => {
      const d = q.replace(/\D/g, '');
      return d.endsWith('000') ? { query: q, isIn: false, jid: '' } : { query: q, isIn: true, jid: `${d}@s.whatsapp.net` };
    });
  },
  async upload(m) {
    const n = Buffer.from(m.data, 'base64').length;
    return { url: 'https://mmg/x', directPath: '/d/x', mediaKey: Buffer.alloc(32, 7).toString('base64'), fileEncSHA256: Buffer.alloc(32, 1).toString('base64'), fileSHA256: Buffer.alloc(32, 2).toString('base64'), fileLength: n, media: m.media };
  },
  async send(m) {
    if (m.message.text === 'hang') return new Promise(() => {});
    if (m.message.text === 'die') process.exit(3);
    if (m.message.text === 'refuse') throw new Error('WhatsApp refused the message');
    return { id: `SENT-${m.to}-${m.message.kind}-${m.message.upload ? m.message.upload.fileLength : 0}` };
  },
  async groups() {
    return [{ jid: '1203@g.us', name: 'VIP', isParent: false, participants: [
      { jid: '4455@lid', phoneNumber: '60123@s.whatsapp.net', lid: '4455@lid', isAdmin: true, isSuperAdmin: true },
      { jid: '60999@s.whatsapp.net', phoneNumber: '60999@s.whatsapp.net', lid: '', isAdmin: false, isSuperAdmin: false },
    ] }];
  },
  // ---- the test's controls ----
  async 'fake.emit'(m) { setTimeout(() => send(m.line), 5); return {}; },
  async 'fake.raw'(m) { process.stdout.write(m.text + '\n'); return {}; },
  async 'fake.store'(m) { return { value: await store(m.device, m.storeOp, m.args || {}) }; },
  async 'fake.opens'() { return opens; },
  async 'fake.exit'() { setTimeout(() => process.exit(3), 5); return {}; },
  async 'fake.echo'(m) { return m; },
};

createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.type === 'stored') {
    const c = storeCalls.get(m.id);
    storeCalls.delete(m.id);
    return m.ok ? c.resolve(m.value ?? null) : c.reject(new Error(m.error));
  }
  const op = ops[m.op];
  if (!op) return send({ type: 'result', id: m.id, ok: false, error: `unknown operation ${m.op}` });
  op(m).then((value) => send({ type: 'result', id: m.id, ok: true, value }),
    (e) => send({ type: 'result', id: m.id, ok: false, error: String(e.message || e) }));
});
process.stdin.on('end', () => process.exit(0));
if (!process.env.FAKE_SILENT) send({ type: 'hello', protocol: Number(process.env.FAKE_PROTOCOL || 1) });
