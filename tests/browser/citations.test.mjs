// Citations in an answer against the sources of its turn: each answer text of the table
// is rendered and linked as the study view does it, and must give exactly the chips
// listed (a group where one citation names two books) and keep the rest as text.
// Also the page box's reading of printed labels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { moduleHost } from './lib/harness.mjs';

let host;
before(async () => { host = await moduleHost(); });
after(() => host?.stop());

const R = 'R-intro.pdf';
const L = 'lshort-zh-cn.pdf';
const VEC = '2 Simple manipulations; numbers and vectors';
const SOURCES = [
  { chunk_id: 1, resource_id: 'r', filename: R, chapter: VEC, page: 14, label: '8', excerpt: 'Vectors and assignment' },
  { chunk_id: 2, resource_id: 'r', filename: R, chapter: VEC, page: 15, label: '9', excerpt: 'Vector arithmetic' },
  { chunk_id: 3, resource_id: 'l', filename: L, chapter: '1 LaTeX 的基本概念', page: 14, label: '2', excerpt: '命令与环境' },
  { chunk_id: 4, resource_id: 'l', filename: L, chapter: '2 用 LaTeX 排版文字', page: 30, label: '18', excerpt: '文字编码' },
  { chunk_id: 5, resource_id: 'n', filename: '系统工程导论课堂笔记全集.md', chapter: '系统工程导论课堂笔记全集.md', page: null, label: null, excerpt: '系统' },
];
const BOTH_14 = [['R-intro p.8', 'lshort-zh-cn p.2']];

// answer -> chips (a string per chip, an array per group of chips) and, where it
// matters, the text that must remain.
const CASES = [
  ['见 p.15。', ['R-intro p.9']],
  ['见 p. 30。', ['lshort-zh-cn p.18']],
  ['见 P.30。', ['lshort-zh-cn p.18']],
  ['见 第 30 页。', ['lshort-zh-cn p.18']],
  ['见第30页。', ['lshort-zh-cn p.18']],
  ['p.14', BOTH_14],
  ['pp. 14-15', [['R-intro pp.8–9', 'lshort-zh-cn p.2']]],
  ['p. 14–15', [['R-intro pp.8–9', 'lshort-zh-cn p.2']]],
  ['见 pp.15—14', [['R-intro pp.8–9', 'lshort-zh-cn p.2']]],
  ['见第14-15页', [['R-intro pp.8–9', 'lshort-zh-cn p.2']]],
  ['见第 15 至 30 页', [['R-intro p.9', 'lshort-zh-cn p.18']]],
  ['见第15～16页', ['R-intro p.9']],
  // A chapter label picks the book of that chapter; an unknown one stays as text.
  ['[1 LaTeX 的基本概念] p.14', ['lshort-zh-cn p.2'], '^lshort-zh-cn p.2$'],
  [`【[${VEC}] p.14】`, ['R-intro p.8'], '^R-intro p.8$'],
  [`（[${VEC}]，p.15）`, ['R-intro p.9'], '^（R-intro p.9）$'],
  ['[未知的章节] p.15', ['R-intro p.9'], '^\\[未知的章节\\] R-intro p.9$'],
  ['【p.30】', ['lshort-zh-cn p.18'], '^【lshort-zh-cn p.18】$'],
  ['详见 [2 用 LaTeX 排版文字]。', ['lshort-zh-cn p.18'], '^详见 lshort-zh-cn p.18。$'],
  ['详见【系统工程导论课堂笔记全集.md】。', ['系统工程导论课堂笔记全集']],
  // Nothing to lead to, or no citation at all: text stays text.
  ['见 p.99 与第 5 页。', [], '^见 p.99 与第 5 页。$'],
  ['[Vectors] 不是本轮的章节', [], '^\\[Vectors\\] 不是本轮的章节$'],
  ['`p.15` 与 step.15、app.15', [], 'p\\.15 与 step\\.15、app\\.15'],
  ['链接 https://example.com/p.15 不算', [], 'https://example.com/p.15'],
  ['两处：p.15 和第 30 页', ['R-intro p.9', 'lshort-zh-cn p.18']],
];

// Renders `text`, links it to `sources` (or, with `books`, to what the course's books
// make of its citations), and reads back the chips and the text.
function linked(text, sources, books, labels = false) {
  return host.page.evaluate(async ({ text, sources, books, labels }) => {
    await (await import('/static/js/libs.js')).ready;
    const { renderFragment } = await import('/static/js/render.js');
    const { linkCitations, citationsIn } = await import('/static/js/cite_chips.js');
    const { bookSources } = await import('/static/js/citations.js');
    const el = document.createElement('div');
    el.append(renderFragment(text));
    const list = books ? bookSources(books.list, citationsIn(el), books.labels, books.chapters, labels) : sources;
    linkCitations(el, list, labels);
    const chips = [...el.querySelectorAll('button.cite:not(.cite-group button), .cite-group')].map((c) => (c.matches('.cite-group')
      ? [...c.querySelectorAll('button.cite')].map((b) => b.textContent) : c.textContent));
    const targets = [...el.querySelectorAll('button.cite')].map((b) => `${b.dataset.resource}:${b.dataset.page}`);
    return { chips, targets, text: el.textContent.trim(), leftover: el.querySelectorAll('span.cite').length };
  }, { text, sources, books, labels });
}

test('answer texts give the chips of the sources they cite', async () => {
  for (const [text, chips, rest] of CASES) {
    const got = await linked(text, SOURCES);
    assert.deepEqual(got.chips, chips, text);
    assert.equal(got.leftover, 0, `a citation mark was left in ${text}`);
    if (rest) assert.match(got.text, new RegExp(rest), text);
  }
  // The bare stylesheet page makes the browser ask for a favicon, which is not there.
  assert.deepEqual(host.page.errors.filter((e) => !e.includes('Failed to load resource')), []);
});

// A turn whose heads named books and printed labels: its pages are labels where the book
// has them, and a book's title picks the book. The same texts in a turn without the
// mark read PDF pages, as before.
test('turns with label heads read book titles and printed labels', async () => {
  const sources = [...SOURCES, { chunk_id: 6, resource_id: 'r', filename: R, chapter: 'Preface', page: 4, label: 'iv', excerpt: 'Preface' }];
  const rows = [
    // text, chips with label heads, chips without
    ['见《R-intro》p.8。', ['R-intro p.8'], [], '^见R-intro p.8。$'],
    ['《lshort-zh-cn》第2页', ['lshort-zh-cn p.2'], []],
    ['《R-intro》 p.14', [], ['R-intro p.8']],
    [`【《R-intro》 [${VEC}] p.9】`, ['R-intro p.9'], [], '^R-intro p.9$'],
    ['《R-intro》p.2', [], [], '^《R-intro》p.2$'],
    ['p.8', ['R-intro p.8'], []],
    ['p.14', [], BOTH_14],
    ['见 p.iv 与 pp. 8-9', ['R-intro p.iv', 'R-intro pp.8–9'], []],
    ['p.18', ['lshort-zh-cn p.18'], []],
    ['3 p.m. 以后', [], [], '^3 p.m. 以后$'],
  ];
  for (const [text, withLabels, without, rest] of rows) {
    const got = await linked(text, sources, null, true);
    assert.deepEqual(got.chips, withLabels, text);
    if (rest) assert.match(got.text, new RegExp(rest), text);
    assert.deepEqual((await linked(text, sources)).chips, without, `${text} (PDF pages)`);
  }
  assert.deepEqual((await linked('《R-intro》p.iv', sources, null, true)).targets, ['r:4']);
  // The course's books read by label: a labelled book by its labels, another by its pages.
  const books = { list: [{ id: 'r', filename: R, pages: 20 }, { id: 'l', filename: L, pages: 40 }],
    labels: { r: ['i', 'ii', 'iii', 'iv', ...Array.from({ length: 16 }, (_, i) => String(i + 1))] } };
  const byLabel = [
    ['《R-intro》p.iv', ['R-intro p.iv'], ['r:4']],
    ['《R-intro》第8页', ['R-intro p.8'], ['r:12']],
    ['《lshort-zh-cn》p.8', ['lshort-zh-cn p.8'], ['l:8']],
    ['p.8', [['R-intro p.8', 'lshort-zh-cn p.8']], ['r:12', 'l:8']],
  ];
  for (const [text, chips, targets] of byLabel) {
    const got = await linked(text, null, books, true);
    assert.deepEqual([got.chips, got.targets], [chips, targets], text);
  }
});

test('a chip opens the lowest cited page of its book, with the chunk and excerpt of that page', async () => {
  assert.deepEqual((await linked('pp. 14-15', SOURCES)).targets, ['r:14', 'l:14']);
  assert.deepEqual((await linked('[2 用 LaTeX 排版文字]', SOURCES)).targets, ['l:30']);
  assert.deepEqual((await linked('【系统工程导论课堂笔记全集.md】', SOURCES)).targets, ['n:']);
  const opened = await host.page.evaluate(async () => {
    await (await import('/static/js/libs.js')).ready;
    const { renderFragment } = await import('/static/js/render.js');
    const { linkCitations } = await import('/static/js/cite_chips.js');
    const el = document.createElement('div');
    el.append(renderFragment('见 pp. 15-16'));
    document.body.append(el);
    linkCitations(el, [{ chunk_id: 2, resource_id: 'r', filename: 'R-intro.pdf', chapter: '', page: 15, label: '9', excerpt: 'Vector <b>arithmetic</b>' }]);
    let detail = null;
    window.addEventListener('tessaro:open-reader', (e) => { detail = e.detail; }, { once: true });
    const chip = el.querySelector('button.cite');
    chip.dispatchEvent(new Event('mouseenter'));
    const pop = document.querySelector('#cite-pop');
    const shown = { head: pop.querySelector('.cite-pop-head').textContent, text: pop.querySelector('.cite-pop-text').innerHTML, hidden: pop.hidden };
    chip.click();
    return { detail, shown, marked: performance.getEntriesByName('cite-click').length, hiddenAfter: pop.hidden };
  });
  assert.deepEqual(opened.detail, { resourceId: 'r', page: 15, find: 'Vector <b>arithmetic</b>', chunkId: 2, fromCite: true });
  // The excerpt is shown as text, markup and all.
  assert.deepEqual(opened.shown, { head: 'R-intro.pdf · p.9', text: 'Vector &lt;b&gt;arithmetic&lt;/b&gt;', hidden: false });
  assert.equal(opened.marked, 1);
  assert.equal(opened.hiddenAfter, true);
});

test('answers without recorded sources match the pages of the course books that have them', async () => {
  const labels = Array.from({ length: 113 }, (_, i) => (i < 6 ? ['T-1', 'T-2', 'i', 'ii', 'iii', 'iv'][i] : String(i - 5)));
  const books = {
    list: [{ id: 'r', filename: R, pages: 113 }, { id: 'l', filename: L, pages: 139 }, { id: 't', filename: 'notes.md', pages: null }],
    labels: { r: labels },
    chapters: [{ resource_id: 'r', title: VEC, page: 14 }],
  };
  const rows = [
    ['p.120', ['lshort-zh-cn p.120'], ['l:120']],
    ['p.6', [['R-intro p.iv', 'lshort-zh-cn p.6']], ['r:6', 'l:6']],
    ['pp. 110-120', [['R-intro p.104', 'lshort-zh-cn pp.110–120']], ['r:110', 'l:110']],
    [`见 [${VEC}]`, ['R-intro p.8'], ['r:14']],
    ['p.0 和 p.140', [], []],
  ];
  for (const [text, chips, targets] of rows) {
    const got = await linked(text, null, books);
    assert.deepEqual([got.chips, got.targets], [chips, targets], text);
  }
});

test('the page box takes a printed label before a page number', async () => {
  const labels = ['T-1', 'T-2', 'i', 'ii', 'iii', 'iv', ...Array.from({ length: 107 }, (_, i) => String(i + 1))];
  const rows = [
    ['iv', labels, 6], ['IV', labels, 6], [' t-2 ', labels, 2], ['1', labels, 7], ['107', labels, 113],
    ['113', labels, 113], ['114', labels, null], ['0', labels, null], ['', labels, null], ['v', labels, null],
    ['5', null, 5], ['113', null, 113], ['114', null, null], ['iv', null, null], ['-1', null, null],
  ];
  const got = await host.page.evaluate(async (rows) => {
    const { pageForInput } = await import('/static/js/views/reader/labels.js');
    return rows.map(([input, labels]) => pageForInput(input, labels, 113));
  }, rows);
  assert.deepEqual(got, rows.map((r) => r[2]));
});
