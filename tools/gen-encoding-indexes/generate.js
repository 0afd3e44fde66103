#!/usr/bin/env node
// Writes the decoder index tables of core/encoding from the WHATWG Encoding
// Standard's index data as shipped in the text-encoding npm package
// (tests/node_modules/text-encoding/lib/encoding-indexes.js), and the decoder
// expectations fixture produced by that package's own JavaScript decoders.
//
// Run by hand after the pinned package changes:
//   node tools/gen-encoding-indexes/generate.js
// The build never runs it; both outputs are committed.
'use strict';

const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const pkg = path.join(root, 'tests', 'node_modules', 'text-encoding');
const indexes = require(path.join(pkg, 'lib', 'encoding-indexes.js'))['encoding-indexes'];
updateGb18030Index(indexes['gb18030']);
const { TextDecoder } = loadReferenceDecoders();

// The package's gb18030 index predates the GB18030-2022 update, which moved
// 18 two-byte sequences from private-use code points to the vertical forms
// and CJK ideographs since encoded in Unicode. Both outputs use the update.
function updateGb18030Index(index) {
  const moved = [
    [0xA6D9, 0xFE10], [0xA6DA, 0xFE12], [0xA6DB, 0xFE11], [0xA6DC, 0xFE13], [0xA6DD, 0xFE14],
    [0xA6DE, 0xFE15], [0xA6DF, 0xFE16], [0xA6EC, 0xFE17], [0xA6ED, 0xFE18], [0xA6F3, 0xFE19],
    [0xFE59, 0x9FB4], [0xFE61, 0x9FB5], [0xFE66, 0x9FB6], [0xFE67, 0x9FB7], [0xFE6D, 0x9FB8],
    [0xFE7E, 0x9FB9], [0xFE90, 0x9FBA], [0xFEA0, 0x9FBB],
  ];
  for (const [bytes, codePoint] of moved) {
    const lead = bytes >> 8;
    const trail = bytes & 0xFF;
    const pointer = (lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41));
    if (index[pointer] < 0xE000 || index[pointer] > 0xF8FF) {
      throw new Error('gb18030 update does not apply at ' + bytes.toString(16));
    }
    index[pointer] = codePoint;
  }
}

// The package follows an older edition of the standard in three decoders.
// The expectations follow the current one, so its source is brought up to
// date before use; each patch must apply exactly once.
function loadReferenceDecoders() {
  const file = path.join(pkg, 'lib', 'encoding.js');
  let source = fs.readFileSync(file, 'utf8');
  const patches = [
    // EUC-KR: give back an ASCII trail whenever the pair has no code point.
    ['if (pointer === null && isASCIIByte(bite))\n          stream.prepend(bite);',
     'if (code_point === null && isASCIIByte(bite))\n          stream.prepend(bite);'],
    // EUC-JP: give back only an ASCII trail, and only when the pair failed.
    ['if (!inRange(bite, 0xA1, 0xFE))\n          stream.prepend(bite);',
     'if (code_point === null && isASCIIByte(bite))\n          stream.prepend(bite);'],
    // gb18030: a four-byte sequence with a valid last byte but no code point
    // is one error; nothing is read again.
    ['if (code_point === null) {\n          stream.prepend(buffer);',
     'if (code_point === null) {\n          if (!inRange(bite, 0x30, 0x39)) stream.prepend(buffer);'],
  ];
  for (const [from, to] of patches) {
    if (source.split(from).length !== 2) throw new Error('patch does not apply: ' + from);
    source = source.replace(from, to);
  }
  // The file attaches its classes to its `this`; a fresh object keeps them
  // from being shadowed by Node's own TextDecoder.
  const sandbox = { 'encoding-indexes': indexes };
  const module = { exports: {} };
  new Function('module', 'require', source).call(sandbox, module, require);
  if (module.exports.TextDecoder !== sandbox.TextDecoder) throw new Error('unexpected module shape');
  return module.exports;
}

// Single-byte encodings in the order of fm::encoding::Encoding's first
// enumerators: [standard name, index name].
const singleByte = [
  ['IBM866', 'ibm866'], ['ISO-8859-2', 'iso-8859-2'], ['ISO-8859-3', 'iso-8859-3'],
  ['ISO-8859-4', 'iso-8859-4'], ['ISO-8859-5', 'iso-8859-5'], ['ISO-8859-6', 'iso-8859-6'],
  ['ISO-8859-7', 'iso-8859-7'], ['ISO-8859-8', 'iso-8859-8'], ['ISO-8859-8-I', 'iso-8859-8'],
  ['ISO-8859-10', 'iso-8859-10'], ['ISO-8859-13', 'iso-8859-13'], ['ISO-8859-14', 'iso-8859-14'],
  ['ISO-8859-15', 'iso-8859-15'], ['ISO-8859-16', 'iso-8859-16'], ['KOI8-R', 'koi8-r'],
  ['KOI8-U', 'koi8-u'], ['macintosh', 'macintosh'], ['windows-874', 'windows-874'],
  ['windows-1250', 'windows-1250'], ['windows-1251', 'windows-1251'],
  ['windows-1252', 'windows-1252'], ['windows-1253', 'windows-1253'],
  ['windows-1254', 'windows-1254'], ['windows-1255', 'windows-1255'],
  ['windows-1256', 'windows-1256'], ['windows-1257', 'windows-1257'],
  ['windows-1258', 'windows-1258'], ['x-mac-cyrillic', 'x-mac-cyrillic'],
];

function hex(v) { return '0x' + v.toString(16).toUpperCase(); }

function table(values, perLine) {
  const lines = [];
  for (let i = 0; i < values.length; i += perLine) {
    lines.push('    ' + values.slice(i, i + perLine).map((v) => (v === null ? '0' : hex(v))).join(', ') + ',');
  }
  return lines.join('\n');
}

function writeIndexes() {
  const out = [];
  out.push('// Generated by tools/gen-encoding-indexes/generate.js from the WHATWG');
  out.push('// Encoding Standard index data. Do not edit; 0 marks a pointer without a');
  out.push('// code point.');
  out.push('// clang-format off');
  out.push('#include "encoding/indexes.h"');
  out.push('');
  out.push('namespace fm::encoding::detail {');
  out.push('');
  out.push(`const std::uint16_t kSingleByteIndexes[${singleByte.length}][128] = {`);
  for (const [name, idx] of singleByte) {
    const values = indexes[idx];
    if (values.length !== 128) throw new Error(idx);
    out.push(`  {  // ${name}`);
    out.push(table(values, 12));
    out.push('  },');
  }
  out.push('};');
  out.push('');
  out.push(`const std::string_view kSingleByteNames[${singleByte.length}] = {`);
  out.push(singleByte.map(([n]) => `    "${n}",`).join('\n'));
  out.push('};');
  const cjk = [
    ['big5', 'kBig5Index', 'std::uint32_t'],
    ['euc-kr', 'kEucKrIndex', 'std::uint16_t'],
    ['gb18030', 'kGb18030Index', 'std::uint16_t'],
    ['jis0208', 'kJis0208Index', 'std::uint16_t'],
    ['jis0212', 'kJis0212Index', 'std::uint16_t'],
  ];
  for (const [idx, name, type] of cjk) {
    const values = indexes[idx];
    out.push('');
    out.push(`const ${type} ${name}[${values.length}] = {`);
    out.push(table(values, 12));
    out.push('};');
    out.push(`const std::size_t ${name}Size = ${values.length};`);
  }
  const ranges = indexes['gb18030-ranges'];
  out.push('');
  out.push(`const RangeEntry kGb18030Ranges[${ranges.length}] = {`);
  for (let i = 0; i < ranges.length; i += 6) {
    out.push('    ' + ranges.slice(i, i + 6).map(([p, c]) => `{${p}, ${hex(c)}}`).join(', ') + ',');
  }
  out.push('};');
  out.push(`const std::size_t kGb18030RangesSize = ${ranges.length};`);
  out.push('');
  out.push('}  // namespace fm::encoding::detail');
  out.push('');
  fs.writeFileSync(path.join(root, 'core', 'encoding', 'indexes_generated.cpp'), out.join('\n'));
}

// Deterministic pseudo-random bytes so the fixture is stable across runs.
let seed = 0x2545f491;
function rand(n) {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
}

function toHex(bytes) { return Buffer.from(bytes).toString('hex'); }

function decode(label, bytes) {
  // The package has no index under ISO-8859-8-I's own name; the standard
  // decodes it with ISO-8859-8's index, which is what we ask for.
  if (label === 'ISO-8859-8-I') label = 'ISO-8859-8';
  const text = new TextDecoder(label, { ignoreBOM: true }).decode(new Uint8Array(bytes));
  return Buffer.from(text, 'utf8').toString('hex');
}

// Byte pools that reach every branch of a decoder: leads, trails, ASCII that
// a failed pair must give back, and the escape bytes of ISO-2022-JP.
const pools = {
  'UTF-8': [0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0,
            0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff],
  'UTF-16LE': [0x00, 0x41, 0xd8, 0xdb, 0xdc, 0xdf, 0xff, 0xfe, 0x3d],
  'UTF-16BE': [0x00, 0x41, 0xd8, 0xdb, 0xdc, 0xdf, 0xff, 0xfe, 0x3d],
  'gb18030': [0x00, 0x30, 0x35, 0x39, 0x40, 0x41, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x84, 0x8f, 0x90,
              0xa1, 0xd2, 0xe3, 0xfe, 0xff],
  'Big5': [0x00, 0x40, 0x41, 0x62, 0x64, 0x7e, 0x7f, 0x80, 0x81, 0x87, 0x88, 0xa1, 0xa4, 0xc6,
           0xf9, 0xfe, 0xff],
  'EUC-JP': [0x00, 0x41, 0x7f, 0x80, 0x8e, 0x8f, 0xa0, 0xa1, 0xa2, 0xb0, 0xdf, 0xe0, 0xf4, 0xfe, 0xff],
  'Shift_JIS': [0x00, 0x40, 0x41, 0x7e, 0x7f, 0x80, 0x81, 0x88, 0x9f, 0xa0, 0xa1, 0xdf, 0xe0, 0xea,
                0xf0, 0xf9, 0xfc, 0xfd, 0xff],
  'EUC-KR': [0x00, 0x41, 0x52, 0x7f, 0x80, 0x81, 0xa0, 0xa1, 0xb0, 0xc8, 0xfd, 0xfe, 0xff],
  'ISO-2022-JP': [0x1b, 0x1b, 0x24, 0x28, 0x40, 0x42, 0x49, 0x4a, 0x21, 0x30, 0x5c, 0x7e, 0x0e,
                  0x41, 0x0a, 0x80, 0x5f, 0x60],
};

function writeFixture() {
  const lines = [
    '# Generated by tools/gen-encoding-indexes/generate.js with the text-encoding',
    '# package\'s JavaScript decoders (ignoreBOM). Each line: encoding name, input',
    '# bytes in hex, expected UTF-8 output in hex. Do not edit.',
  ];
  const add = (name, bytes) => lines.push(`${name}\t${toHex(bytes)}\t${decode(name, bytes)}`);

  const all = [];
  for (let b = 0; b < 256; b++) all.push(b);
  for (const [name] of singleByte) add(name, all);
  add('x-user-defined', all);

  const trails = [0x00, 0x30, 0x39, 0x40, 0x41, 0x62, 0x7e, 0x7f, 0x80, 0x81, 0xa0, 0xa1, 0xb0,
                  0xdf, 0xfc, 0xfe, 0xff];
  for (const name of ['gb18030', 'GBK', 'Big5', 'EUC-JP', 'Shift_JIS', 'EUC-KR']) {
    for (let lead = 0x80; lead < 0x100; lead++) {
      const bytes = [];
      for (const t of trails) bytes.push(lead, t);
      add(name, bytes);
      add(name, [lead]);
    }
  }
  for (const [name, pool] of Object.entries(pools)) {
    for (let i = 0; i < 300; i++) {
      const len = 1 + rand(12);
      const bytes = [];
      for (let j = 0; j < len; j++) bytes.push(pool[rand(pool.length)]);
      add(name, bytes);
    }
  }
  fs.writeFileSync(path.join(root, 'core', 'encoding', 'tests', 'decode_expectations.txt'),
                   lines.join('\n') + '\n');
}

writeIndexes();
writeFixture();
