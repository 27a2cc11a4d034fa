// The reader on a real two-book course (R-intro.pdf and lshort-zh-cn.pdf, both with
// printed page labels): a lesson's citation opens the cited page of the right book with
// the excerpt highlighted; the reader's controls; answers stored before sources were
// recorded; searching; deleting a book; a bundle with the books on another installation.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { setup, startServer, newPage, openCourse, screenshot, downloaded } from './lib/harness.mjs';
import { booksMissing, twoBookCourse, testWithBooks } from './lib/books.mjs';

const R = 'R-intro.pdf';
const L = 'lshort-zh-cn.pdf';
const QUESTION = 'How do I make a vector with the function c() and assign it?';

let env;
let cid;
let skip = null;
const ids = {};
const chunks = {};
before(async () => {
  skip = booksMissing();
  if (skip) return;
  env = await setup();
  const course = await twoBookCourse(env);
  cid = course.cid;
  for (const [name, stored] of Object.entries(course.stored)) {
    ids[name] = stored.resource_id;
    chunks[name] = stored.chunks;
  }
});
after(() => env && env.done());

const bookTest = testWithBooks(() => skip);

async function coursePage(tab = 'study', query = '', size) {
  const context = await env.browser.newContext();
  const page = await newPage(context, size);
  await openCourse(page, env.server, cid, tab, query);
  return { page, context };
}

const lastTutor = (page) => page.locator('.msg.tutor').last();

async function ask(page, text) {
  const n = await page.locator('.msg.tutor').count();
  await page.fill('#study-input', text);
  await page.click('button.send');
  await page.waitForFunction((k) => document.querySelectorAll('.msg.tutor:not(.streaming)[data-cites]').length === k + 1, n);
}

// Waits until the reader shows page `n` of book `rid`, drawn.
async function readerAt(page, rid, label) {
  await page.waitForFunction(({ rid, label }) => {
    const r = document.querySelector('.reader');
    const img = r && r.querySelector('.page-img');
    return r && !r.hidden && img && img.complete && img.naturalWidth > 0
      && r.querySelector('.page-input').value === label && !/正在打开/.test(r.querySelector('.reader-status').textContent)
      && window.__readerBook === rid;
  }, { rid, label });
}

// The test's view of which book the reader shows: the event it last received.
const watchReader = (page) => page.evaluate(() => window.addEventListener('tessaro:open-reader', (e) => { window.__readerBook = e.detail.resourceId; }));

bookTest('a cited page opens in the reader: the right book, its printed page, the excerpt highlighted', async (t) => {
  const { page, context } = await coursePage('study');
  await watchReader(page);
  await env.fake.reset();
  await ask(page, QUESTION);
  const sid = await page.locator('.session-id').getAttribute('title');
  // The first turn tells which pages the model is given for this question.
  const first = (await env.server.get(`/api/sessions/${sid}/sources`)).messages.at(-1).sources;
  const src = first.find((s) => s.filename === R && s.page);
  assert.ok(src, JSON.stringify(first));
  // A course of two books: the model was given the book and its printed page.
  await env.fake.script({ pieces: ['用 c() 把数值连成向量，再用 <- 赋值', `（《R-intro》p.${src.label}）。`] });
  await ask(page, QUESTION);
  assert.equal(await lastTutor(page).getAttribute('data-cites'), 'sources');

  const chip = lastTutor(page).locator(`button.cite[data-resource="${ids[R]}"][data-page="${src.page}"]`);
  assert.equal(await chip.textContent(), `R-intro p.${src.label}`);
  // Hovering shows the excerpt; the excerpt's text starts the chunk's.
  await chip.hover();
  await page.waitForSelector('#cite-pop:not([hidden])');
  assert.equal(await page.locator('#cite-pop .cite-pop-text').textContent(), src.excerpt);

  await chip.click();
  await readerAt(page, ids[R], src.label);
  await page.waitForSelector('.reader .hl');
  assert.equal(await page.locator('.reader-title').textContent(), R);
  assert.match(await page.locator('.reader-status').textContent(), new RegExp(`第 ${src.label} 页 · ${src.page} / 113`));
  // The highlight lies on the page, and the image was drawn for the pane's width.
  const geo = await page.evaluate(() => {
    const img = document.querySelector('.reader .page-img').getBoundingClientRect();
    const hl = document.querySelector('.reader .hl').getBoundingClientRect();
    return { img, hl, natural: document.querySelector('.reader .page-img').naturalWidth };
  });
  assert.ok(geo.hl.left >= geo.img.left - 1 && geo.hl.right <= geo.img.right + 1 && geo.hl.top >= geo.img.top - 1, JSON.stringify(geo));
  assert.ok(geo.natural >= geo.img.width && geo.natural <= geo.img.width + 100, JSON.stringify(geo));
  const [ms] = await page.evaluate(() => performance.getEntriesByName('cite-to-page').map((e) => e.duration));
  assert.ok(ms > 0);
  t.diagnostic(`citation click to page drawn: ${ms.toFixed(1)} ms`);
  await page.mouse.move(0, 0);
  await screenshot(page, 'study-reader-1280x820');
  await page.setViewportSize({ width: 960, height: 640 });
  await page.waitForTimeout(300);
  // Narrow: the reader sits below the conversation.
  const below = await page.evaluate(() => document.querySelector('.reader').getBoundingClientRect().top
    >= document.querySelector('.chat-log').getBoundingClientRect().bottom);
  assert.ok(below);
  await screenshot(page, 'study-reader-960x640');
  await page.locator('.reader').scrollIntoViewIfNeeded();
  await screenshot(page, 'reader-below-960x640');
  assert.deepEqual(page.errors, []);
  await context.close();
});

bookTest('the reader: keys, printed labels, contents, zoom, the last page per book, resizing', async () => {
  const { page, context } = await coursePage('resources');
  await watchReader(page);
  const outline = await env.server.get(`/api/resources/${ids[R]}/outline`);
  await page.locator('li.book', { hasText: R }).locator('button', { hasText: '阅读' }).click();
  await page.waitForSelector('.reader .page-img');
  const at = (label) => readerAt(page, ids[R], label);
  const first = await page.locator('.page-input').inputValue();
  await at(first);
  await page.focus('.reader-scroll');
  for (const [key, label] of [['Home', 'T-1'], ['ArrowRight', 'T-2'], ['PageDown', 'i'], ['End', '107'], ['ArrowLeft', '106'], ['PageUp', '105']]) {
    await page.keyboard.press(key);
    await at(label);
  }
  // The page box takes a printed label, then a plain number that no label takes.
  for (const [input, label] of [['iv', 'iv'], ['1', '1'], ['113', '107'], ['T-2', 'T-2']]) {
    await page.fill('.page-input', input);
    await page.press('.page-input', 'Enter');
    await at(label);
  }
  await page.fill('.page-input', 'xlii');
  await page.press('.page-input', 'Enter');
  await page.waitForSelector('.reader-status.error');
  assert.match(await page.locator('.reader-status').textContent(), /没有这一页：xlii/);
  assert.equal(await page.locator('.page-input').inputValue(), 'T-2');

  // Contents: the book's chapters with their printed first pages; a chapter opens there.
  await page.click('.toc-toggle');
  const ch = outline.chapters[1];
  const item = page.locator('.toc-item', { hasText: ch.title });
  assert.equal(await item.locator('.toc-page').textContent(), outline.labels[ch.page - 1]);
  await item.click();
  await at(outline.labels[ch.page - 1]);
  assert.ok(await page.locator('.reader-toc').isHidden());
  await page.click('.toc-toggle');
  assert.equal(await page.locator('.toc-item[aria-current]').textContent(), `${ch.title}${outline.labels[ch.page - 1]}`);
  await page.keyboard.press('Escape');

  // Zoom: wider than the pane, and back to its width.
  const width = () => page.evaluate(() => document.querySelector('.reader-page').getBoundingClientRect().width);
  const fit = await width();
  await page.click('.zoom-in');
  await page.click('.zoom-in');
  assert.ok(Math.abs((await width()) - fit * 1.5) < 2);
  assert.equal(await page.locator('.zoom-fit').textContent(), '150%');
  await page.click('.zoom-fit');
  assert.ok(Math.abs((await width()) - fit) < 2);

  // The splitter by keys: wider by a step, then as wide as the page's minimum allows.
  const pane = () => page.evaluate(() => document.querySelector('.reader').getBoundingClientRect().width);
  const main = () => page.evaluate(() => document.querySelector('.course-body > .tab-body').getBoundingClientRect().width);
  const before = await pane();
  await page.focus('.splitter');
  await page.keyboard.press('ArrowLeft');
  assert.ok(Math.abs((await pane()) - before - 40) < 2);
  await page.keyboard.press('End');
  const widest = await pane();
  assert.ok(Math.abs((await main()) - 420) < 2, String(await main()));
  // A narrower window keeps the page at its minimum; wider again, the reader is as wide as before.
  await page.setViewportSize({ width: 1150, height: 820 });
  await page.waitForFunction(() => document.querySelector('.course-body > .tab-body').getBoundingClientRect().width >= 419
    && document.querySelector('.reader').getBoundingClientRect().right <= document.querySelector('.course-body').getBoundingClientRect().right + 1);
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.waitForFunction((w) => Math.abs(document.querySelector('.reader').getBoundingClientRect().width - w) < 2, widest);
  // A drag to the right narrows it, and the width is kept for the next visit.
  const box = await page.locator('.splitter').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 120, box.y + 100, { steps: 4 });
  await page.mouse.up();
  const dragged = await pane();
  assert.ok(Math.abs(dragged - (widest - 120)) < 3, `${dragged} ${widest}`);
  await screenshot(page, 'books-reader-1280x820');
  await page.setViewportSize({ width: 960, height: 640 });
  await page.evaluate(() => window.scrollTo(0, 0));
  await screenshot(page, 'books-960x640');
  await page.setViewportSize({ width: 1280, height: 820 });

  // Another tab of the course keeps the reader open at the page; a new visit to the
  // book opens the page last read, and the pane keeps its width.
  await page.click('nav.tabs a[data-tab="history"]');
  await page.waitForSelector('#tab-history > *');
  await page.waitForSelector('.reader .page-img');
  assert.equal(await page.locator('.page-input').inputValue(), outline.labels[ch.page - 1]);
  await page.click('.reader-close');
  assert.ok(await page.locator('.reader').isHidden());
  await openCourse(page, env.server, cid, 'resources');
  assert.ok(await page.locator('.reader').isHidden());
  await watchReader(page);
  await page.locator('li.book', { hasText: R }).locator('button', { hasText: '阅读' }).click();
  await at(outline.labels[ch.page - 1]);
  assert.ok(Math.abs((await pane()) - dragged) < 2);
  // The last page survives a lost local storage (the desktop window's new port).
  await page.evaluate(() => localStorage.clear());
  await openCourse(page, env.server, cid, 'resources');
  await watchReader(page);
  await page.locator('li.book', { hasText: R }).locator('button', { hasText: '阅读' }).click();
  await at(outline.labels[ch.page - 1]);
  assert.deepEqual(page.errors, []);
  await context.close();
});

bookTest('an answer stored before sources were recorded cites the pages of the course books that have them', async () => {
  await env.fake.reset();
  const outline = await env.server.get(`/api/resources/${ids[R]}/outline`);
  const lshort = await env.server.get(`/api/resources/${ids[L]}/outline`);
  const ch = outline.chapters[1];
  await env.fake.script({ pieces: [`见 p.20 与 [${ch.title}]；另见 p.130。`] });
  const res = await env.server.fetch(`/api/courses/${cid}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message: QUESTION, teaching_mode: 'qa' }),
  });
  const sid = JSON.parse((await res.text()).split('\n')[0].slice(6)).session_id;
  // What an older server left: the messages without their sources.
  execFileSync('sqlite3', [path.join(env.server.dataDir, 'tutor.db'),
    `DELETE FROM message_sources WHERE message_id IN (SELECT id FROM messages WHERE session_id='${sid}')`]);
  assert.deepEqual((await env.server.get(`/api/sessions/${sid}/sources`)).messages, []);

  const { page, context } = await coursePage('study', `?session=${sid}`);
  await page.waitForSelector('.msg.tutor[data-cites="books"]');
  const chips = await lastTutor(page).locator('button.cite').evaluateAll((els) => els.map((b) => `${b.textContent}|${b.dataset.page}`));
  assert.deepEqual(chips, [
    `R-intro p.${outline.labels[19]}|20`, `lshort-zh-cn p.${lshort.labels[19]}|20`,
    `R-intro p.${outline.labels[ch.page - 1]}|${ch.page}`,
    `lshort-zh-cn p.${lshort.labels[129]}|130`,
  ]);
  assert.equal(await lastTutor(page).locator('.cite-group button.cite').count(), 2);
  // The excerpt is the page's text, asked for on hover.
  const pageText = (await env.server.get(`/api/resources/${ids[L]}/pages/130`)).text;
  await lastTutor(page).locator('button.cite[data-page="130"]').hover();
  await page.waitForFunction(() => !/加载中/.test(document.querySelector('#cite-pop .cite-pop-text').textContent));
  const shown = await page.locator('#cite-pop .cite-pop-text').textContent();
  assert.ok(shown.length > 20 && pageText.replace(/\s+/g, '').startsWith(shown.replace(/\s+/g, '').slice(0, 20)), shown);
  assert.deepEqual(page.errors, []);
  await context.close();
});

bookTest('a bundle with the books reopens their pages on another installation', async () => {
  const context = await env.browser.newContext({ acceptDownloads: true });
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'resources');
  await page.check('#with-books');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=导出课程包')]);
  const bundle = await downloaded(download);

  const other = await startServer();
  try {
    const imported = await other.post('/api/courses/import', { data: bundle.toString('base64') });
    const otherCid = imported.course_id || imported.id;
    const p2 = await newPage(context);
    await openCourse(p2, other, otherCid, 'resources');
    await watchReader(p2);
    const { resources } = await other.get(`/api/courses/${otherCid}/resources`);
    const r = resources.find((x) => x.filename === L);
    assert.equal(r.has_original, true);
    await p2.locator('li.book', { hasText: L }).locator('button', { hasText: '阅读' }).click();
    await p2.waitForSelector('.reader .page-img');
    const labels = (await other.get(`/api/resources/${r.id}/outline`)).labels;
    await p2.fill('.page-input', labels[40]);
    await p2.press('.page-input', 'Enter');
    await readerAt(p2, r.id, labels[40]);
    await screenshot(p2, 'reader-imported-1280x820');
    assert.deepEqual(p2.errors, []);
  } finally {
    await other.stop();
  }
  await context.close();
});

bookTest('search lists hits with their book and printed page; a hit opens the reader there; a deleted book leaves them', async () => {
  const { page, context } = await coursePage('resources');
  await watchReader(page);
  const sent = [];
  page.on('request', (req) => { if (req.url().includes('/search')) sent.push(req.url()); });
  await page.fill('#course-search', '   ');
  await page.waitForTimeout(400);
  assert.deepEqual(sent, []);
  assert.ok(await page.locator('#search-results').isHidden());

  await page.fill('#course-search', '宏包');
  await page.waitForSelector('#search-results button.hit');
  const hits = (await env.server.get(`/api/courses/${cid}/search?q=${encodeURIComponent('宏包')}`)).hits;
  const items = page.locator('#search-results button.hit');
  assert.equal(await items.count(), hits.length);
  const h0 = hits[0];
  assert.equal(await items.first().locator('.hit-where').textContent(),
    ['lshort-zh-cn', h0.chapter, `第 ${h0.label ?? h0.page} 页`].filter(Boolean).join(' · '));
  assert.ok((await items.first().locator('mark').allTextContents()).every((m) => m === '宏包'));
  await screenshot(page, 'search-1280x820');
  await page.setViewportSize({ width: 960, height: 640 });
  await screenshot(page, 'search-960x640');
  await page.setViewportSize({ width: 1280, height: 820 });
  await items.first().click();
  await readerAt(page, ids[L], h0.label ?? String(h0.page));
  assert.ok(await page.locator('#search-results').isHidden());
  await page.waitForSelector('.reader .hl');
  await screenshot(page, 'search-reader-1280x820');

  // Deleting the book: the reader showing it closes; its chunks, file and hits are
  // gone, and the other book's are still found through the rebuilt index.
  const file = path.join(env.server.dataDir, 'books', `${ids[L]}.pdf`);
  assert.ok(existsSync(file));
  page.on('dialog', () => {});
  await page.locator('li.book', { hasText: L }).getByRole('button', { name: `删除教材「${L}」` }).click();
  await page.click('dialog.confirm button.danger');
  await page.waitForFunction(() => document.querySelectorAll('li.book').length === 1);
  assert.ok(await page.locator('.reader').isHidden());
  assert.ok(!existsSync(file));
  const detail = await env.server.get(`/api/courses/${cid}`);
  assert.deepEqual([detail.resources, detail.chunks], [1, chunks[R]]);
  await page.fill('#course-search', '');
  assert.ok(await page.locator('#search-results').isHidden());
  await page.fill('#course-search', '宏包');
  await page.waitForSelector('#search-results:not([hidden]) .search-count');
  const left = await page.locator('#search-results button.hit').evaluateAll((els) => els.map((b) => b.dataset.resource));
  assert.ok(left.every((rid) => rid === ids[R]), JSON.stringify(left));
  await page.fill('#course-search', 'vector');
  await page.waitForSelector('#search-results button.hit');
  assert.ok((await page.locator('#search-results button.hit').count()) > 0);
  assert.deepEqual(page.errors, []);
  await context.close();
});
