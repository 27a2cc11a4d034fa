// Citations in a course of two books: a tutor answer's 《book》p.N is one chip opening
// that book's page by its printed label, an answer stored before the turns were marked
// still reads PDF pages, and a practice question's citation is a chip too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';
import { buildPdf } from './lib/pdf.mjs';

const PAGES = Array.from({ length: 12 }, (_, i) => `Entropy sheet ${i + 1}\nClosed systems and entropy, page ${i + 1}.`);
// R-intro.pdf is printed i, ii, iii, then 1..9: label 5 is PDF page 8.
const LABELS = '<< /Nums [0 << /S /r >> 3 << /S /D >>] >>';

let env;
let cid;
const ids = {};
before(async () => {
  env = await setup();
  cid = await env.course('两本书');
  for (const [name, labels] of [['R-intro.pdf', LABELS], ['Manual.pdf', '']]) {
    const data = buildPdf(PAGES, labels).toString('base64');
    ids[name] = (await env.server.post(`/api/courses/${cid}/resources`, { filename: name, data })).resource_id;
  }
});
after(() => env && env.done());

const json = (obj) => ({ answer: '```json\n' + JSON.stringify(obj) + '\n```' });
const chipsOf = (locator) => locator.locator('button.cite').evaluateAll((els) =>
  els.map((b) => ({ text: b.textContent, resource: b.dataset.resource, page: b.dataset.page })));

async function openedBy(page, chip) {
  const detail = page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('tessaro:open-reader', (e) => resolve(e.detail), { once: true });
  }));
  await chip.click();
  return detail;
}

for (const size of [{ width: 1280, height: 820 }, { width: 960, height: 640 }]) {
  test(`an answer citing 《book》p.N gives one chip for that book's printed page (${size.width}x${size.height})`, async () => {
    const context = await env.browser.newContext();
    const page = await newPage(context, size);
    await openCourse(page, env.server, cid, 'study');
    await env.fake.script({ pieces: ['熵在孤立系统中增加，见《R-intro》p.5；另见《Manual》第3页与《R-intro》p.ii。'] });
    await page.fill('#study-input', 'entropy');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.msg.tutor:not(.streaming)[data-cites]');
    const bubble = page.locator('.msg.tutor').last();
    await bubble.locator('button.cite').first().waitFor();
    assert.deepEqual(await chipsOf(bubble), [
      { text: 'R-intro p.5', resource: ids['R-intro.pdf'], page: '8' },
      { text: 'Manual p.3', resource: ids['Manual.pdf'], page: '3' },
      { text: 'R-intro p.ii', resource: ids['R-intro.pdf'], page: '2' },
    ]);
    assert.equal(await bubble.locator('.cite-group').count(), 0);
    await screenshot(page, `cite_books_answer_${size.width}`);
    const detail = await openedBy(page, bubble.locator('button.cite').first());
    assert.deepEqual([detail.resourceId, detail.page], [ids['R-intro.pdf'], 8]);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
}

test('an answer stored without the label-heads mark still reads PDF pages', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'study');
  await env.fake.script({ pieces: ['旧的回答：见《R-intro》p.5。'] });
  await page.fill('#study-input', 'entropy sheet');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.msg.tutor:not(.streaming)[data-cites]');
  const sid = page.url().match(/session=([0-9a-f]{32})/)[1];
  env.sql(`DELETE FROM message_label_heads WHERE message_id IN (SELECT id FROM messages WHERE content LIKE '旧的回答%')`);
  assert.equal((await env.server.get(`/api/sessions/${sid}/sources`)).messages.at(-1).label_heads, false);
  await page.reload();
  const bubble = page.locator('.msg.tutor', { hasText: '旧的回答' }).last();
  await bubble.locator('button.cite').first().waitFor();
  // PDF page 5 of R-intro, whose printed label is 2.
  assert.deepEqual(await chipsOf(bubble), [{ text: 'R-intro p.2', resource: ids['R-intro.pdf'], page: '5' }]);
  assert.deepEqual(page.errors, []);
  await context.close();
});

for (const size of [{ width: 1280, height: 820 }, { width: 960, height: 640 }]) {
  test(`a practice question's citation becomes a chip of the course's book (${size.width}x${size.height})`, async () => {
    const context = await env.browser.newContext();
    const page = await newPage(context, size);
    await openCourse(page, env.server, cid, 'practice');
    await env.fake.script([
      json({ question: '孤立系统的熵如何变化？（参见《R-intro》p.5 与《Manual》第7页）', chapters: [] }),
      json({ score: 80, feedback: '要点见《R-intro》p.iii。', chapter_scores: {} }),
    ]);
    await page.click('button.gen');
    const card = page.locator('.question-card');
    await card.locator('.question button.cite').first().waitFor();
    assert.deepEqual(await chipsOf(card.locator('.question')), [
      { text: 'R-intro p.5', resource: ids['R-intro.pdf'], page: '8' },
      { text: 'Manual p.7', resource: ids['Manual.pdf'], page: '7' },
    ]);
    await screenshot(page, `cite_books_practice_${size.width}`);
    await page.fill('#practice-answer', '增加。');
    await page.click('button.submit');
    await card.locator('.feedback button.cite').first().waitFor();
    assert.deepEqual(await chipsOf(card.locator('.feedback')), [{ text: 'R-intro p.iii', resource: ids['R-intro.pdf'], page: '3' }]);
    const detail = await openedBy(page, card.locator('.question button.cite').first());
    assert.deepEqual([detail.resourceId, detail.page], [ids['R-intro.pdf'], 8]);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
}
