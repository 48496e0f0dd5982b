// Runs the published diff-match-patch (JavaScript) over a file of cases and prints one line of
// results per case, for the differential test of our own port.
//
//   node reference-driver.js <diff-match-patch/index.js> <cases.json> [--time]
//
// A case is ["d", text1, text2, timeout, checklines] (diff_main + diff_cleanupSemantic),
// ["c", first, second] (the word-level Compare, built on the library the same way) or
// ["w", text] (the word count). A diff result line is "op:length" pairs with op -1, 1 or 0 and
// lengths in UTF-16 code units; a count result line is the number. With --time, each line is
// instead the mean time of one run of that case in nanoseconds (for the benchmarks).
'use strict';
const fs = require('fs');
const DiffMatchPatch = require(process.argv[2]);
const cases = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));

const WORD = String.raw`[\p{L}\p{M}\p{N}]+(?:['’][\p{L}\p{M}\p{N}]+)*`;
// Unicode White_Space exactly (JavaScript's \s differs in U+0085 and U+FEFF).
const SPACE = String.raw`\t-\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000`;
const wordPattern = new RegExp(WORD, 'gu');
const tokenPattern = new RegExp(`${WORD}|[${SPACE}]+|[^\\p{L}\\p{M}\\p{N}${SPACE}]+`, 'gu');

function format(diffs) {
  return diffs.map(([op, text]) => `${op}:${text.length}`).join(' ');
}

function compare(first, second) {
  const codes = new Map();
  const tokens = [];
  let next = 256;
  let overflow = false;
  const encode = (text) => {
    let encoded = '';
    for (const [token] of text.matchAll(tokenPattern)) {
      let code = codes.get(token);
      if (code === undefined) {
        if (next >= 0xd800 && next <= 0xdfff) next = 0xe000;
        if (next > 0xffff) { overflow = true; continue; }
        code = next++;
        codes.set(token, code);
        tokens[code] = token;
      }
      encoded += String.fromCharCode(code);
    }
    return encoded;
  };
  const encoded1 = encode(first);
  const encoded2 = encode(second);
  if (overflow) {
    const fallback = [];
    if (first) fallback.push([DiffMatchPatch.DIFF_DELETE, first]);
    if (second) fallback.push([DiffMatchPatch.DIFF_INSERT, second]);
    return fallback;
  }
  const dmp = new DiffMatchPatch();
  const diffs = dmp.diff_main(encoded1, encoded2, true);
  dmp.diff_cleanupSemantic(diffs);
  return diffs.map(([op, text]) => [op, text.split('').map((c) => tokens[c.charCodeAt(0)]).join('')]);
}

function run([kind, a, b, timeout, checklines]) {
  if (kind === 'd') {
    const dmp = new DiffMatchPatch();
    dmp.Diff_Timeout = timeout;
    const diffs = dmp.diff_main(a, b, checklines);
    dmp.diff_cleanupSemantic(diffs);
    return format(diffs);
  }
  if (kind === 'c')
    return format(compare(a, b));
  return String((a.match(wordPattern) || []).length);
}

// Mean nanoseconds per run, after a warm-up that lets the JIT compile the hot paths.
function time(c) {
  for (let i = 0; i < 5; ++i) run(c);
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (runs < 3 || elapsed < 500000000n) {
    run(c);
    ++runs;
    elapsed = process.hrtime.bigint() - start;
  }
  return String(Number(elapsed) / runs);
}

const timing = process.argv[4] === '--time';
const lines = cases.map((c) => (timing ? time(c) : run(c)));
process.stdout.write(lines.join('\n') + '\n');
