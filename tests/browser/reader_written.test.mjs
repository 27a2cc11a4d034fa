// The reader on books written by the test. Printed page labels of every style in the
// page box: a PDF with /PageLabels ranges of each numbering style, a prefix alone, a
// prefix with a style and a start value; a PDF without labels, whose pages go by number;
// and a Markdown book, which has no pages and is read as its chunks' text. Page images
// that arrive after the learner turned on or left the course view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';
import { buildPdf } from './lib/pdf.mjs';

const PAGES = Array.from({ length: 12 }, (_, i) => `Labelled page ${i + 1}\nSystems thinking and page numbering, sheet ${i + 1}.`);
const RANGES = '<< /Nums [0 << /P (Cover) >> 1 << /S /r >> 4 << /S /D >> 7 << /S /A /P (A-) >> 9 << /S /a /St 3 >> 11 << /S /R /St 4 >>] >>';
const LABELS = ['Cover', 'i', 'ii', 'iii', '1', '2', '3', 'A-A', 'A-B', 'c', 'd', 'IV'];

const NOTES = Array.from({ length: 12 }, (_, i) => `## 第${i + 1}节\n\n${`第${i + 1}节讲反馈回路与系统边界，段落${i + 1}。`.repeat(30)}\n`).join('\n');

let env;
let cid;
const ids = {};
before(async () => {
  env = await setup();
  cid = await env.course('页码测试');
  for (const [name, labels] of [['labelled.pdf', RANGES], ['plain.pdf', '']]) {
    const data = buildPdf(PAGES, labels).toString('base64');
    ids[name] = (await env.server.post(`/api/courses/${cid}/resources`, { filename: name, data })).resource_id;
  }
  ids['反馈回路.md'] = (await env.upload(cid, '反馈回路.md', NOTES)).resource_id;
  ids['笔记.md'] = (await env.upload(cid, '笔记.md', NOTES)).resource_id;
});

after(() => env && env.done());

// A fresh page on the course's book list; with `name`, that book open in the reader.
async function booksPage(name) {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'resources');
  if (name) {
    await page.locator('li.book', { hasText: name }).locator('button', { hasText: '阅读' }).click();
    await page.waitForSelector('.reader .page-img');
  }
  return { page, context };
}

const shown = (page) => page.evaluate(() => {
  const r = document.querySelector('.reader');
  return { input: r.querySelector('.page-input').value, status: r.querySelector('.reader-status').textContent };
});

async function goTo(page, input) {
  await page.fill('.page-input', input);
  await page.press('.page-input', 'Enter');
  await page.waitForFunction(() => !/正在打开/.test(document.querySelector('.reader-status').textContent));
  return shown(page);
}

test('every labelling style is shown and can be typed into the page box', async () => {
  assert.deepEqual((await env.server.get(`/api/resources/${ids['labelled.pdf']}/outline`)).labels, LABELS);
  const { page, context } = await booksPage('labelled.pdf');
  assert.equal((await shown(page)).input, 'Cover');
  // input -> the label shown and the page it is
  const rows = [
    ['iii', 'iii', 4], ['1', '1', 5], ['A-B', 'A-B', 9], ['c', 'c', 10], ['IV', 'IV', 12],
    ['cover', 'Cover', 1], ['a-a', 'A-A', 8], ['6', '2', 6], ['12', 'IV', 12],
  ];
  for (const [input, label, n] of rows) {
    const got = await goTo(page, input);
    assert.deepEqual([got.input, got.status], [label, `第 ${label} 页 · ${n} / 12`], input);
  }
  await page.focus('.reader-scroll');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('.page-input').value === 'i');
  await page.click('.toc-toggle');
  assert.equal(await page.locator('.reader-toc').textContent(), '这本教材没有章节信息。');
  await screenshot(page, 'labels-1280x820');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a book without labels goes by page number', async () => {
  const { page, context } = await booksPage('plain.pdf');
  assert.equal((await shown(page)).input, '1');
  assert.equal(await page.locator('.page-count').textContent(), '/ 12');
  assert.deepEqual(await goTo(page, '7'), { input: '7', status: '第 7 / 12 页' });
  await goTo(page, 'iv');
  assert.match(await page.locator('.reader-status').textContent(), /没有这一页：iv/);
  assert.equal((await shown(page)).input, '7');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a book without pages is read as its text: from the book list, a search hit, and step by step', async () => {
  const { page, context } = await booksPage();
  // Opened from the list, a text book starts at its first chunk, whatever its name.
  await page.locator('li.book', { hasText: '笔记.md' }).locator('button', { hasText: '阅读' }).click();
  await page.waitForSelector('.reader-text .chunk.current');
  await page.locator('li.book', { hasText: '反馈回路.md' }).locator('button', { hasText: '阅读' }).click();
  await page.waitForFunction(() => document.querySelector('.reader-title')?.textContent.includes('反馈回路'));
  await page.waitForSelector('.reader-text .chunk.current');
  // It opens at the book's first chunk.
  await page.waitForFunction(() => document.querySelector('.reader .next:not([disabled])'));
  assert.ok(await page.locator('.reader .prev').isDisabled());
  assert.equal(await page.locator('.reader-text .chunk.current').evaluate((c) => c === c.parentElement.firstElementChild), true);
  assert.equal(await page.locator('.reader-status').textContent(), '文本教材按切分后的片段显示。');
  assert.ok(await page.locator('.reader .zoom').isHidden());
  assert.ok(await page.locator('form.goto').isHidden());
  const current = () => page.locator('.reader-text .chunk.current').getAttribute('data-chunk');
  const was = Number(await current());
  await page.click('.reader .next');
  await page.waitForFunction((id) => Number(document.querySelector('.reader-text .chunk.current')?.dataset.chunk) > id, was);
  await page.focus('.reader-scroll');
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction((id) => Number(document.querySelector('.reader-text .chunk.current')?.dataset.chunk) === id, was);

  // A search hit opens its chunk with the snippet marked.
  await page.fill('#course-search', '段落7');
  await page.waitForSelector('#search-results button.hit');
  const hit = (await env.server.get(`/api/courses/${cid}/search?q=${encodeURIComponent('段落7')}`)).hits[0];
  assert.ok([ids['笔记.md'], ids['反馈回路.md']].includes(hit.resource_id));
  await page.locator('#search-results button.hit').first().click();
  await page.waitForSelector(`.reader-text .chunk.current[data-chunk="${hit.chunk_id}"] mark`);
  assert.ok(hit.snippet.includes(await page.locator('.reader-text .chunk.current mark').textContent()));
  await screenshot(page, 'reader-text-1280x820');
  assert.deepEqual(page.errors, []);
  await context.close();
});

// Page images held by the test until it lets them go, so that draws are still waiting
// when the learner turns on or leaves; `arrived(k)` resolves once k requests wait.
async function holdImages(page) {
  const waiting = [];
  let wake = () => {};
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/resources/*/pages/*.png*', async (route) => {
    waiting.push(route);
    wake();
    await held;
    await route.continue();
  });
  const arrived = async (k) => {
    while (waiting.length < k) await new Promise((r) => { wake = r; });
  };
  return { arrived, release };
}

test('page images that arrive late are never loaded revoked, and each is revoked once nothing shows it', async () => {
  const context = await env.browser.newContext();
  // Which object URLs the page made and revoked.
  await context.addInitScript(() => {
    const made = new Set();
    const revoked = new Set();
    window.__blobs = { made, revoked };
    const create = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = (b) => { const u = create(b); made.add(u); return u; };
    URL.revokeObjectURL = (u) => { revoked.add(u); revoke(u); };
  });
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'resources');
  await page.locator('li.book', { hasText: 'plain.pdf' }).locator('button', { hasText: '阅读' }).click();
  // Page 1 drawn and page 2 preloaded; every later page is fetched once.
  await page.waitForFunction(() => window.__blobs.made.size === 2);
  const hold = await holdImages(page);
  // More pages turned than the reader keeps drawn, all still loading, then another tab:
  // the course view with its reader is built anew and reopens the last page.
  await page.focus('.reader-scroll');
  for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowRight');
  await hold.arrived(7);
  await page.click('nav.tabs a[data-tab="history"]');
  await hold.arrived(8);
  hold.release();
  await page.waitForFunction(() => {
    const img = document.querySelector('.reader .page-img');
    return document.querySelector('.reader-status').textContent === '第 9 / 12 页' && img.complete && img.naturalWidth > 0;
  });
  // Every image the old view fetched is revoked once its draw is done; the new view keeps
  // the page it shows and the one preloaded after it.
  await page.waitForFunction(() => {
    const { made, revoked } = window.__blobs;
    return made.size >= 10 && made.size - revoked.size === 2 && !revoked.has(document.querySelector('.reader .page-img').src);
  });
  assert.deepEqual(page.errors, []);
  await context.close();
});
