// Decodes byte strings with the decoders of the text-encoding package in fatal mode, for
// decoder_reference_test.cpp: node decode_reference.js PACKAGE_DIR INPUT OUTPUT
// Each INPUT line is "<encoding> <bytes in hex>"; the OUTPUT line for it is "!" when decoding
// fails, else the code points in hex, separated by commas. Any other failure of the package (an
// exception that is not its decoding error) stops the run, so it never counts as a verdict.
'use strict';

const fs = require('fs');
const path = require('path');

const [packageDir, input, output] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
if (manifest.name !== 'text-encoding' || manifest.version !== '0.7.0') {
  throw new Error(`${packageDir} is not text-encoding 0.7.0`);
}
// The package's own decoders, not node's built-in TextDecoder of the same name.
const {TextDecoder} = require(path.resolve(packageDir, 'lib', 'encoding.js'));
if (TextDecoder === globalThis.TextDecoder) throw new Error('node\'s TextDecoder was loaded');

const decoders = new Map();
const lines = [];
for (const line of fs.readFileSync(input, 'latin1').split('\n')) {
  if (line === '') continue;
  const [encoding, hex] = line.split(' ');
  if (!decoders.has(encoding)) {
    // ignoreBOM: a leading U+FEFF is a character like any other here.
    decoders.set(encoding, new TextDecoder(encoding, {fatal: true, ignoreBOM: true}));
  }
  let text;
  try {
    text = decoders.get(encoding).decode(Buffer.from(hex, 'hex'));
  } catch (e) {
    if (e instanceof TypeError && e.message === 'Decoder error') {
      lines.push('!');
      continue;
    }
    throw e;
  }
  const points = [];
  for (const c of text) points.push(c.codePointAt(0).toString(16));
  lines.push(points.join(','));
}
fs.writeFileSync(output, lines.join('\n') + '\n');
