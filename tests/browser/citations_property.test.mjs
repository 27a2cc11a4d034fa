// Properties of reading citations out of an answer, over many generated texts: citations.js
// imports nothing from the page, so these run in node alone. Texts are put together from
// the pieces citations are made of (《》, [], 【】, p., 第…页, digits, roman numerals,
// dashes, commas), Chinese and other text, by a seeded generator, so a failure repeats;
// its message carries the text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CITE, CITE_START, parseCitation, findChapterLabels } from '../../static/js/citations.js';

// mulberry32: small, fast and the same everywhere.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const pick = (r, list) => list[Math.floor(r() * list.length)];
const int = (r, n) => Math.floor(r() * n);

const ROMANS = ['i', 'ii', 'iv', 'ix', 'xiv', 'xl', 'cc', 'I', 'IV', 'XII', 'LX', 'C', 'iV', 'mcm'];
const PIECES = ['《', '》', '[', ']', '【', '】', 'p.', 'P.', 'pp.', 'p. ', 'Pp.', '第', '第 ', '页', ' 页', '-', '–', '—',
  '~', '～', '至', ',', '，', ' ', '  ', '\n', '\t', '。', '（', '）', 'a', 'x', 'V', '_', '.', 'step', 'app', '见',
  '系统工程', 'R-intro', '2.3 Vectors', '😀', 'e\u0301', '\u200b', '\u3000', 'ǅ', '\ud800', '0', '00',
  // whole parts, so that long citations come together often
  '《R-intro》', '《系 统》', '[x]', '[2.3 Vectors]', '[第一章 引言]', 'p.12', 'pp. 3-4', '第 5 页', '第12至14页'];

// What stands between the parts of a citation: nothing, blanks, commas.
function gap(r) {
  let s = '';
  for (let k = int(r, 4); k > 0; --k) s += pick(r, [' ', ',', '，', '\u3000']);
  return s;
}

// Something like a citation: a book, a chapter and a page in some order, apart or not.
function nearCitation(r) {
  const parts = [];
  if (r() < 0.6) parts.push(`《${pick(r, ['R-intro', '系统', ''])}》`);
  if (r() < 0.6) parts.push(`[${pick(r, ['x', '2.3 Vectors', ''])}]`);
  parts.push(pick(r, ['p.', 'pp. ', '第', 'P.']) + pick(r, ['12', 'iv', '3-4', '5 至 7', '9页', 'x']));
  if (r() < 0.1) parts.reverse();
  const s = parts.map((p) => p + gap(r)).join('');
  return r() < 0.3 ? `【${s}】` : s;
}

// A text of up to `n` pieces, numbers, roman numerals and near-citations among them.
function randomText(r, n = 24) {
  let s = '';
  for (let k = int(r, n + 1); k > 0; --k) {
    const roll = r();
    if (roll < 0.2) s += String(int(r, roll < 0.02 ? 1e12 : 400));
    else if (roll < 0.3) s += pick(r, ROMANS);
    else if (roll < 0.4) s += nearCitation(r);
    else s += pick(r, PIECES);
  }
  return s;
}

// A well-formed citation and what it cites: book, chapter, pages.
function randomCitation(r) {
  const space = () => pick(r, ['', ' ']);
  const roman = r() < 0.2;
  const a = roman ? pick(r, ['ii', 'iv', 'xii', 'IX']) : String(1 + int(r, 500));
  const b = r() < 0.3 ? (roman ? pick(r, ['v', 'x', 'XI']) : String(1 + int(r, 500))) : null;
  const range = b ? `${space()}${pick(r, ['-', '–', '—', '~', '～', '至'])}${space()}${b}` : '';
  let page;
  if (roman || r() < 0.5) page = `${pick(r, ['p.', 'P.', 'pp.'])}${space()}${a}${range}`;
  else page = `第${space()}${a}${b ? range : ''}${space()}页`;
  const book = r() < 0.4 ? pick(r, ['R-intro', '系统工程导论', 'A b']) : null;
  const chapter = r() < 0.4 ? pick(r, ['2.3 Vectors', '第一章 引言', 'x']) : null;
  const head = `${book ? `《${book}》${space()}` : ''}${chapter ? `[${chapter}]${space()}` : ''}`;
  const text = (chapter && !book) || r() < 0.3 ? `【${head}${page}】` : `${head}${page}`;
  let from = null;
  let to = null;
  if (!roman) {
    from = Math.min(Number(a), Number(b ?? a));
    to = Math.max(Number(a), Number(b ?? a));
  }
  return { text, book, chapter, from, to };
}

// The citations in `text` as the answer's renderer marks them: a citation is tried where
// the text begins, where one ended, and where CITE_START says one may begin.
function citationsIn(text) {
  const found = [];
  let at = 0;
  while (at < text.length) {
    const m = CITE.exec(text.slice(at));
    if (m && m[0].length) {
      found.push({ start: at, end: at + m[0].length, text: m[0] });
      at += m[0].length;
      continue;
    }
    const next = text.slice(at + 1).search(CITE_START);
    if (next < 0) break;
    at += 1 + next;
  }
  return found;
}

const ROMAN_PAGE = /^(?:[ivxlc]+|[IVXLC]+)$/;
const PAGE_AS_WRITTEN = /^(?:\d+|[ivxlc]+|[IVXLC]+)$/;

// What parseCitation gives is one of the forms it defines.
function checkParsed(c, text) {
  assert.ok(c, `a marked citation reads as none: ${JSON.stringify(text)}`);
  for (const key of ['book', 'chapter']) {
    if (c[key] === null) continue;
    assert.equal(typeof c[key], 'string');
    assert.ok(c[key].length > 0 && c[key] === c[key].trim(), `${key} ${JSON.stringify(c[key])} of ${JSON.stringify(text)}`);
  }
  if (c.from === null) {
    // Pages as written, one of them at least in roman numerals ("p.i-13" too).
    assert.equal(c.to, null);
    assert.match(c.first, PAGE_AS_WRITTEN, JSON.stringify(text));
    assert.match(c.last, PAGE_AS_WRITTEN, JSON.stringify(text));
    assert.ok(ROMAN_PAGE.test(c.first) || ROMAN_PAGE.test(c.last), JSON.stringify(text));
  } else {
    // Numbers as written, 0 included (a printed label may be 0), in order.
    assert.ok(Number.isInteger(c.from) && Number.isInteger(c.to) && c.from >= 0 && c.from <= c.to, JSON.stringify(text));
    assert.equal(c.first, String(c.from));
    assert.equal(c.last, String(c.to));
  }
}

test('any text: citations found lie in it, read as citations, and read the same again', () => {
  const r = rng(20260102);
  for (let round = 0; round < 20000; ++round) {
    const text = randomText(r);
    const found = citationsIn(text);
    assert.deepEqual(citationsIn(text), found, JSON.stringify(text));
    let end = 0;
    for (const f of found) {
      assert.ok(f.start >= end && f.start < f.end && f.end <= text.length, JSON.stringify(text));
      assert.equal(text.slice(f.start, f.end), f.text);
      end = f.end;
      const c = parseCitation(f.text);
      checkParsed(c, f.text);
      assert.deepEqual(parseCitation(f.text), c);
    }
    // Any text at all, citation or not, reads without a failure.
    const c = parseCitation(text);
    if (c) assert.deepEqual(parseCitation(text), c);
  }
});

test('a citation among any text around it is found whole', () => {
  const r = rng(7);
  const BEFORE = [' ', '。', '，', '（', '：', '\n', '见', '】', '》'];
  const AFTER = [' ', '。', '，', '）', '\n', '的', '【', '《'];
  for (let round = 0; round < 20000; ++round) {
    const cite = randomCitation(r);
    const own = parseCitation(cite.text);
    assert.ok(CITE.exec(cite.text)?.[0] === cite.text, `not a citation: ${JSON.stringify(cite.text)}`);
    assert.deepEqual({ book: own.book, chapter: own.chapter, from: own.from, to: own.to },
      { book: cite.book, chapter: cite.chapter, from: cite.from, to: cite.to }, JSON.stringify(cite.text));

    const before = randomText(r, 8) + pick(r, BEFORE);
    const after = pick(r, AFTER) + randomText(r, 8);
    const text = before + cite.text + after;
    const at = before.length;
    const holder = citationsIn(text).find((f) => f.start <= at && f.end >= at + cite.text.length);
    assert.ok(holder, `${JSON.stringify(cite.text)} lost in ${JSON.stringify(text)}`);
    if (holder.text === cite.text) assert.deepEqual(parseCitation(holder.text), own);
  }
});

// Texts the generators turned up, once read wrongly.
test('texts once misread', () => {
  const cases = [
    // marked as a citation, but read as none: two separators after the chapter label
    ['《R-intro》[2.3 Vectors]  ，pp. 12', { book: 'R-intro', chapter: '2.3 Vectors', from: 12, to: 12 }],
    ['《R-intro》[x],，p.3-4', { book: 'R-intro', chapter: 'x', from: 3, to: 4 }],
    // a blank title or label was read as the empty name
    ['《  》第12至14页', { book: null, chapter: null, from: 12, to: 14 }],
    ['[\t]pp.100', { book: null, chapter: null, from: 100, to: 100 }],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(citationsIn(text).map((f) => f.text), [text]);
    const { book, chapter, from, to } = parseCitation(text);
    assert.deepEqual({ book, chapter, from, to }, want, text);
  }
});

test('chapter labels found lie in the text and name a chapter given', () => {
  const r = rng(99);
  const chapters = ['2.3 Vectors', '第一章 引言', 'x', '系统工程'];
  for (let round = 0; round < 5000; ++round) {
    const text = randomText(r);
    const labels = findChapterLabels(text, chapters);
    let end = 0;
    for (const l of labels) {
      assert.ok(l.start >= end && l.start < l.end && l.end <= text.length, JSON.stringify(text));
      assert.ok(chapters.includes(l.chapter));
      assert.ok(text.slice(l.start, l.end).includes(l.chapter), JSON.stringify(text));
      end = l.end;
    }
    assert.deepEqual(findChapterLabels(text, chapters), labels);
  }
});
