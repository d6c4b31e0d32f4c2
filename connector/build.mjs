// Bundles connector.mjs and its npm packages into one script for Node.js 20,
// and writes a C++ source that compiles the script into the program:
//   node build.mjs OUT.mjs OUT.cc
// Runs on the build host, cross-builds included.
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { isBuiltin } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [outScript, outSource] = process.argv.slice(2);
if (!outScript || !outSource) {
  console.error('usage: node build.mjs OUT.mjs OUT.cc');
  process.exit(2);
}

let esbuild;
try {
  esbuild = await import('esbuild');
} catch {
  console.error('connector/build.mjs: esbuild is not installed; run scripts/setup.sh');
  process.exit(1);
}

// Optional modules that baileys, ws and debug try to load and the connector
// never needs (images, link previews, audio decoding, native speed-ups,
// terminal colours). Left unresolved, node would look for them in every
// node_modules folder above the cached script, up to C:\node_modules on
// Windows, which any user of the machine may create.
const NEVER_LOADED = [
  'sharp', 'jimp', 'link-preview-js', 'audio-decode',
  'bufferutil', 'utf-8-validate', 'supports-color',
];

const stubs = {
  name: 'never-loaded',
  setup(build) {
    const filter = new RegExp(`^(${NEVER_LOADED.map((n) => n.replace(/[-.]/g, '\\$&')).join('|')})(/.*)?$`);
    build.onResolve({ filter }, (args) => ({ path: args.path, namespace: 'never-loaded' }));
    build.onLoad({ filter: /.*/, namespace: 'never-loaded' }, (args) => ({
      contents: `throw new Error(${JSON.stringify(`${args.path} is not part of the connector`)});`,
      loader: 'js',
    }));
  },
};

const result = await esbuild.build({
  entryPoints: [join(here, 'connector.mjs')],
  absWorkingDir: here,
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  minify: true,
  // Libraries tell errors apart by their class names.
  keepNames: true,
  // CommonJS packages inside an ES module still call require for node's own modules.
  banner: { js: "import { createRequire as quillomarRequire } from 'node:module'; const require = quillomarRequire(import.meta.url);" },
  plugins: [stubs],
  write: false,
  metafile: true,
  logLevel: 'error',
});

// Whatever the bundle still loads at run time must be node's own.
const outside = new Set();
for (const input of Object.values(result.metafile.inputs))
  for (const imp of input.imports) if (imp.external && !isBuiltin(imp.path) && !imp.path.startsWith('<')) outside.add(imp.path);
if (outside.size) {
  console.error(`connector/build.mjs: the bundle would load packages from outside it: ${[...outside].join(', ')}`);
  process.exit(1);
}

const script = Buffer.from(result.outputFiles[0].contents);
const hash = createHash('sha256').update(script).digest('hex');

// A string literal compiles far faster than an array of numbers. Octal
// escapes have at most three digits, so the next character never joins one.
const lines = [];
let line = '';
for (const b of script) {
  if (b === 0x5c) line += '\\\\';
  else if (b === 0x22) line += '\\"';
  else if (b >= 0x20 && b < 0x7f && b !== 0x3f) line += String.fromCharCode(b);
  else line += '\\' + b.toString(8).padStart(3, '0');
  if (line.length >= 160) {
    lines.push(`"${line}"`);
    line = '';
  }
}
if (line || !lines.length) lines.push(`"${line}"`);

const source = `// Generated at build time by connector/build.mjs.
#include "whatsapp/connector/bundle.h"

namespace quillomar::whatsapp::connector {
namespace {
const char kScript[] =
${lines.join('\n')};
}  // namespace

std::string_view bundledScript() { return std::string_view(kScript, ${script.length}); }
std::string_view bundledScriptHash() { return "${hash}"; }

}  // namespace quillomar::whatsapp::connector
`;

for (const f of [outScript, outSource]) mkdirSync(dirname(f), { recursive: true });
writeFileSync(outScript, script);
writeFileSync(outSource, source);
