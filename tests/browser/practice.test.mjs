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
  // The previous question's card may still be on the page: wait for this one's.
  await page.locator('.score-big').waitFor({ state: 'detached' });
  await page.locator('.question-card li.chip', { hasText: chapter }).waitFor();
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

const masteryRows = (page) => page.locator('.mastery-row:visible').evaluateAll((rows) => rows.map((r) => [
  r.querySelector('.ch').textContent, r.querySelector('.val').textContent]));

test('statistics show chapter mastery as bars and the score trend as a chart, with the figures', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'stats');
  await page.waitForSelector('.trend canvas');
  assert.deepEqual(await masteryRows(page), [[A, '90'], [B, '40']]);
  const trend = await page.evaluate(() => window.Chart.getChart(document.querySelector('.trend canvas')).data.datasets[0].data);
  assert.deepEqual(trend, [65]);
  const stats = await env.server.get(`/api/courses/${cid}/stats`);
  const figures = await page.locator('.figure .value').allTextContents();
  assert.equal(figures[0], String(stats.result_score));
  assert.ok(figures.includes('100%'), figures.join(' '));
  assert.match(await page.locator('.figure').nth(3).textContent(), /投入度对话消息 ×2 \+ 学习会话 ×5，上限 100/);
  await screenshot(page, 'stats');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('without the chart library the trend is shown as a table', async () => {
  const context = await env.browser.newContext();
  await context.route('**/static/vendor/chart.umd.js', (route) => route.fulfill({ status: 404, body: '' }));
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'stats');
  await page.locator('.trend table.fallback-chart').waitFor();
  assert.equal(await page.locator('.trend table.fallback-chart tbody tr').count(), 1);
  assert.deepEqual(await masteryRows(page), [[A, '90'], [B, '40']]);
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});

test('a hundred chapters of two books: grouped by book and top-level chapter, practised first by mastery', async () => {
  const big = await env.course('两本大书');
  // Book one: chapters 1..12, each with sections n.1..n.4; book two: full-width and
  // 第n章 numbering, sections, and an appendix without a number.
  const one = [];
  for (let n = 1; n <= 12; n++) one.push(`${n} 第一本 ${n}`, ...[1, 2, 3, 4].map((k) => `${n}.${k} 小节 ${n}.${k}`));
  const two = ['１ 全角一', '１.１ 全角一之一', '第2章 二', '2.1 二之一'];
  for (let n = 3; n <= 10; n++) two.push(`${n}. 第二本 ${n}`, ...[1, 2, 3, 4].map((k) => `${n}.${k} 第二本小节`));
  two.push('附录 术语');
  const rows = [...one.map((c) => ['r1', c]), ...two.map((c) => ['r2', c])];
  const q = (v) => `'${v.replace(/'/g, "''")}'`;
  env.sql(`INSERT INTO resources (id, course_id, filename, rtype, added_at, chunk_count) VALUES
      ('r1', '${big}', '第一本.pdf', 'pdf', '2025-01-01 10:00:00', ${one.length}),
      ('r2', '${big}', '第二本.pdf', 'pdf', '2025-01-01 10:01:00', ${two.length});
    INSERT INTO chunks (course_id, resource_id, text, chapter, page) VALUES
      ${rows.map(([r, c], i) => `('${big}', '${r}', 'x', ${q(c)}, ${i + 1})`).join(',\n')};
    INSERT INTO practice (id, course_id, chapter, question, user_answer, feedback, score, created_at) VALUES
      ('b1', '${big}', '3.2 小节 3.2', 'q', 'a', 'f', 55, '2025-03-01 10:00:00'),
      ('b2', '${big}', '3.4 小节 3.4', 'q', 'a', 'f', 95, '2025-03-01 10:01:00'),
      ('b3', '${big}', '3.4 小节 3.4', 'q', 'a', 'f', 85, '2025-03-01 10:02:00'),
      ('b4', '${big}', '１.１ 全角一之一', 'q', 'a', 'f', 0, '2025-03-01 10:03:00'),
      ('b5', '${big}', '附录 术语', 'q', 'a', 'f', 70, '2025-03-01 10:04:00');`);
  assert.equal((await env.server.get(`/api/courses/${big}/stats`)).chapter_mastery.length, 105);
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    const context = await env.browser.newContext();
    const page = await newPage(context, { width, height });
    await openCourse(page, env.server, big, 'stats');
    await page.waitForSelector('.mastery summary');
    const summaries = () => page.locator('.mastery summary:visible .title').allTextContents();
    // Only what was practised, highest mastery first; a score of 0 is a score.
    // The appendix, alone in its group, stands without one.
    assert.deepEqual(await summaries(), ['第一本.pdf', '3 第一本 3', '第二本.pdf', '１ 全角一']);
    assert.deepEqual(await masteryRows(page), [['3.4 小节 3.4', '90'], ['3.2 小节 3.2', '55'],
      ['１.１ 全角一之一', '0'], ['附录 术语', '70']]);
    assert.equal(await page.locator('.show-all').textContent(), '显示全部（另有 101 章未练习）');
    await screenshot(page, `stats-many-${width}x${height}`);

    await page.click('.show-all');
    assert.equal((await summaries()).length, 2 + 12 + 10);
    assert.deepEqual((await summaries()).slice(13, 16), ['第二本.pdf', '１ 全角一', '第2章 二']);
    const three = page.locator('.mastery-group', { hasText: '3 第一本 3' }).first();
    assert.deepEqual(await three.locator('.mastery-row .val').allTextContents(), ['90', '55', '—', '—', '—']);
    assert.equal(await three.locator('summary .count').textContent(), '已练习 2 / 5 章');
    // Every group open: no two rows' labels overlap, however many there are.
    await page.evaluate(() => document.querySelectorAll('.mastery details').forEach((d) => { d.open = true; }));
    const boxes = await page.locator('.mastery-row .ch').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    assert.equal(boxes.length, 105);
    for (let i = 1; i < boxes.length; i++) assert.ok(boxes[i].top >= boxes[i - 1].bottom, `row ${i} overlaps the one above`);
    await screenshot(page, `stats-many-all-${width}x${height}`);
    assert.deepEqual(page.errors, []);
    await context.close();
  }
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
const questionShown = (page, text) => page.waitForFunction(
  (t) => document.querySelector('.question-card .question')?.textContent.includes(t), text);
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
  await questionShown(page, '第二题');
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
  await questionShown(page, '第二题');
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
  await questionShown(page, '第三题');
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
  await questionShown(page, '第二题');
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
