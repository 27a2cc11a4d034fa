// Practice, review and statistics in the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';

let env;
let cid;
const A = 'A 系统思维.md';
const B = 'B 需求分析.md';
before(async () => {
  env = await setup();
  cid = await env.course('练习课程');
  await env.upload(cid, A, '系统思维：整体大于部分之和。'.repeat(40));
  await env.upload(cid, B, '需求分析：把需要变成可验证的需求。'.repeat(40));
});
after(() => env && env.done());

// The model's JSON answers, fenced as models often send them.
const json = (obj) => ({ answer: '```json\n' + JSON.stringify(obj) + '\n```' });

async function practiseOnce(page, chapter, score) {
  await env.fake.script([
    json({ question: `请解释「${chapter}」的**核心概念**（p.3）。`, chapters: [chapter] }),
    json({ score, feedback: `得分 ${score}：要点见 p.7。`, chapter_scores: { [chapter]: score } }),
  ]);
  await page.selectOption('#practice-chapter', chapter);
  await page.click('button.gen');
  await page.waitForSelector('.question-card #practice-answer');
  assert.equal(await page.locator('.question-card .question strong').textContent(), '核心概念');
  assert.deepEqual(await page.locator('.question-card li.chip').allTextContents(), [chapter]);
  await page.fill('#practice-answer', '整体地看问题。');
  await page.click('button.submit');
  await page.waitForSelector('.score-big');
  assert.equal(await page.locator('.score-big').textContent(), String(score));
  assert.match(await page.locator('.feedback').textContent(), new RegExp(`得分 ${score}`));
  assert.deepEqual(await page.locator('.question-card table.chapter-scores tbody td').allTextContents(), [chapter, String(score)]);
}

test('generate, answer and grade questions; the attempts are listed when the page opens', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await openCourse(page, env.server, cid, 'practice');
  assert.equal(await page.locator('.attempts .empty').count(), 1);
  await practiseOnce(page, A, 90);
  await screenshot(page, 'practice');
  await practiseOnce(page, B, 40);
  const gen = sent.filter((r) => r.path.endsWith('/practice/gen')).map((r) => r.body);
  assert.deepEqual(gen, [{ chapter: A, lang: 'zh' }, { chapter: B, lang: 'zh' }]);
  const submit = sent.filter((r) => r.path.endsWith('/practice/submit')).map((r) => r.body);
  assert.deepEqual(submit[1].chapters, [B]);
  assert.equal(submit[1].question, `请解释「${B}」的**核心概念**（p.3）。`);

  // A fresh page (as after a restart) lists both attempts, newest first.
  const again = await newPage(await env.browser.newContext());
  await openCourse(again, env.server, cid, 'practice');
  await again.waitForSelector('.attempt-list li');
  assert.deepEqual(await again.locator('.attempt summary .score').allTextContents(), ['40', '90']);
  assert.deepEqual(await again.locator('.attempt summary .chs').allTextContents(), [B, A]);
  await again.locator('.attempt summary').first().click();
  assert.match(await again.locator('.attempt').first().textContent(), /整体地看问题。/);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(again.errors, []);
  await context.close();
});

test('review asks about the weakest chapter and names it', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'practice');
  await page.click('button.review');
  await page.waitForSelector('.question-card .weak');
  assert.equal(await page.locator('.question-card .weak').textContent(), `针对薄弱章节：${B}`);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('statistics show chapter mastery and the score trend as charts, with the figures', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'stats');
  await page.waitForSelector('.mastery canvas');
  const charts = await page.evaluate(() => [...document.querySelectorAll('canvas')].map((c) => {
    const chart = window.Chart.getChart(c);
    return { labels: chart.data.labels, data: chart.data.datasets[0].data };
  }));
  assert.deepEqual(charts[0], { labels: [A, B], data: [90, 40] });
  assert.equal(charts[1].data.length, 1);
  assert.equal(charts[1].data[0], 65);
  const stats = await env.server.get(`/api/courses/${cid}/stats`);
  const figures = await page.locator('.figure .value').allTextContents();
  assert.equal(figures[0], String(stats.result_score));
  assert.ok(figures.includes('100%'), figures.join(' '));
  await screenshot(page, 'stats');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('without the chart library the statistics are shown as tables', async () => {
  const context = await env.browser.newContext();
  await context.route('**/static/vendor/chart.umd.js', (route) => route.fulfill({ status: 404, body: '' }));
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'stats');
  const mastery = page.locator('.mastery table.fallback-chart');
  await mastery.waitFor();
  assert.deepEqual(await mastery.locator('tbody tr').allTextContents(), [`${A}90`, `${B}40`]);
  assert.equal(await page.locator('.trend table.fallback-chart tbody tr').count(), 1);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});

test('a long history of attempts loads a page at a time', async () => {
  const long = await env.course('长期练习');
  // 120 attempts, one a minute: attempt i scored i.
  env.sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
    INSERT INTO practice (id, course_id, chapter, question, user_answer, feedback, score, created_at)
    SELECT 'p' || i, '${long}', '${A}', '第 ' || i || ' 题', '答', '好', i,
      strftime('%Y-%m-%d %H:%M:%S', '2025-03-01', '+' || i || ' minutes') FROM n`);
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    const context = await env.browser.newContext();
    const page = await newPage(context, { width, height });
    const pages = [];
    page.on('request', (req) => {
      const url = new URL(req.url());
      if (url.pathname.endsWith('/practice')) pages.push(url.search);
    });
    await openCourse(page, env.server, long, 'practice');
    await page.waitForSelector('.attempt-list li');
    const scores = () => page.locator('.attempt summary .score').allTextContents();
    const descending = (from, to) => Array.from({ length: from - to + 1 }, (_, k) => String(from - k));
    assert.deepEqual(await scores(), descending(120, 71));
    await screenshot(page, `practice-long-${width}x${height}`);
    await page.click('.attempts .load-more');
    await page.waitForFunction(() => document.querySelectorAll('.attempt-list li').length === 100);
    await page.click('.attempts .load-more');
    await page.waitForFunction(() => document.querySelectorAll('.attempt-list li').length === 120);
    assert.deepEqual(await scores(), descending(120, 1));
    assert.equal(await page.locator('.attempts .load-more').isVisible(), false);
    assert.deepEqual(pages, ['?limit=51&offset=0', '?limit=51&offset=50', '?limit=51&offset=100']);
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});

// A course of its own for each of the tests below, so the statistics above stay as they are.
async function oneChapterCourse(name) {
  const id = await env.course(name);
  await env.upload(id, A, '系统思维：整体大于部分之和。'.repeat(40));
  return id;
}
const question = (text) => json({ question: text, chapters: [A] });
const graded = (score, delayMs = 0) => ({ ...json({ score, feedback: `得分 ${score}`, chapter_scores: { [A]: score } }), head_delay_ms: delayMs });
const submitForm = (page) => page.evaluate(() => document.querySelector('.answer-form').requestSubmit());

test('an answer is graded once however often it is sent, and the button then offers the next question', async () => {
  const id = await oneChapterCourse('只批一次');
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await openCourse(page, env.server, id, 'practice');
  await env.fake.script([question('第一题'), graded(70, 400), question('第二题')]);
  await page.click('button.gen');
  await page.fill('#practice-answer', '我的答案');
  // Sent three times while it is being graded, twice more once it is.
  await page.evaluate(() => { const f = document.querySelector('.answer-form'); f.requestSubmit(); f.requestSubmit(); f.requestSubmit(); });
  assert.equal(await page.locator('button.submit').isDisabled(), true);
  await page.waitForSelector('.score-big');
  await submitForm(page);
  assert.equal(await page.locator('.question-card button.submit').count(), 0);
  assert.equal(await page.locator('.question-card button.next').textContent(), '下一题');
  assert.equal(await page.locator('#practice-answer').evaluate((el) => el.readOnly), true);
  // The list shows the new attempt without a reload, and only it.
  await page.waitForSelector('.attempt-list li');
  assert.equal(await page.locator('.attempt-list li').count(), 1);
  assert.equal(sent.filter((r) => r.path.endsWith('/practice/submit')).length, 1);
  assert.equal((await env.server.get(`/api/courses/${id}/practice?limit=10&offset=0`)).practice.length, 1);

  // 下一题 asks for a new question on the same terms, without a confirmation.
  await page.click('.question-card button.next');
  await page.waitForFunction(() => document.querySelector('.question-card .question')?.textContent.includes('第二题'));
  assert.equal(await page.locator('dialog.confirm').count(), 0);
  assert.equal(await page.inputValue('#practice-answer'), '');
  assert.equal(sent.filter((r) => r.path.endsWith('/practice/gen')).length, 2);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a new question asks before it throws away a typed answer', async () => {
  const id = await oneChapterCourse('先问再丢');
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  const gens = () => sent.filter((r) => r.path.endsWith('/practice/gen')).length;
  await openCourse(page, env.server, id, 'practice');
  await env.fake.script([question('第一题'), question('第二题'), question('第三题')]);
  await page.click('button.gen');
  await page.waitForSelector('#practice-answer');
  // Blank space is no answer: nothing to ask about.
  await page.fill('#practice-answer', '   ');
  await page.click('button.gen');
  await page.waitForFunction(() => document.querySelector('.question-card .question')?.textContent.includes('第二题'));
  assert.equal(gens(), 2);

  await page.fill('#practice-answer', '写了一半的答案');
  for (const button of ['button.gen', 'button.review']) {
    await page.click(button);
    await page.waitForSelector('dialog.confirm[open]');
    await page.click('dialog.confirm button.secondary');
    await page.waitForSelector('dialog.confirm', { state: 'detached' });
    assert.equal(await page.inputValue('#practice-answer'), '写了一半的答案');
  }
  assert.equal(gens(), 2);
  await page.click('button.gen');
  await page.click('dialog.confirm button.danger');
  await page.waitForFunction(() => document.querySelector('.question-card .question')?.textContent.includes('第三题'));
  assert.equal(await page.inputValue('#practice-answer'), '');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('leaving Practice keeps the typed answer and the grade on its way, and the list gains the attempt', async () => {
  const id = await oneChapterCourse('离开再回来');
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const tab = async (name) => {
    await page.click(`nav.tabs a[data-tab="${name}"]`);
    await page.waitForSelector(`nav.tabs a[data-tab="${name}"][aria-current="page"]`);
  };
  await openCourse(page, env.server, id, 'practice');
  await env.fake.script([question('第一题'), graded(80, 1200), question('第二题'), graded(60, 600)]);
  await page.click('button.gen');
  await page.fill('#practice-answer', '先写一半');
  await tab('history');
  await tab('practice');
  assert.equal(await page.inputValue('#practice-answer'), '先写一半');

  // Back while it is still being graded: the question and the wait are shown, then the grade.
  await page.fill('#practice-answer', '写完了');
  await submitForm(page);
  await tab('history');
  await tab('practice');
  assert.match(await page.locator('.question-card .question').textContent(), /第一题/);
  assert.equal(await page.locator('.question-card .result').textContent(), '正在批改…');
  assert.equal(await page.locator('button.submit').isDisabled(), true);
  await page.waitForSelector('.score-big');
  assert.equal(await page.locator('.score-big').textContent(), '80');
  await page.waitForSelector('.attempt-list li');
  assert.deepEqual(await page.locator('.attempt summary .score').allTextContents(), ['80']);

  // Back only after the grade came: it is shown, and listed.
  await page.click('.question-card button.next');
  await page.waitForFunction(() => document.querySelector('.question-card .question')?.textContent.includes('第二题'));
  await page.fill('#practice-answer', '第二个答案');
  const graded2 = page.waitForResponse((r) => r.url().endsWith('/practice/submit'));
  await submitForm(page);
  await tab('stats');
  await graded2;
  await tab('practice');
  await page.waitForSelector('.score-big');
  assert.equal(await page.locator('.score-big').textContent(), '60');
  assert.equal(await page.inputValue('#practice-answer'), '第二个答案');
  await page.waitForFunction(() => document.querySelectorAll('.attempt-list li').length === 2);
  assert.equal((await env.server.get(`/api/courses/${id}/practice?limit=10&offset=0`)).practice.length, 2);
  assert.deepEqual(page.errors, []);
  await context.close();
});
