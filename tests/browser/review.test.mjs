// A review round in the browser: the due count on the course card and page, the cards
// one at a time with their grade and rating buttons, a forgotten card shown again, the
// end screen, and the review figures in the statistics.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, recordApi, screenshot } from './lib/harness.mjs';

process.env.TESSARO_REVIEW_FUZZ = 'off';  // the server started below shows exact intervals

let env;
let cid;
const A = 'A 系统思维.md';
const json = (obj) => ({ answer: '```json\n' + JSON.stringify(obj) + '\n```' });
const questions = ['什么是**涌现**？', '整体与部分的关系是什么？', '反馈回路有哪两种？'];

before(async () => {
  env = await setup();
  cid = await env.course('复习课程');
  await env.upload(cid, A, '系统思维：整体大于部分之和。'.repeat(40));
  // Three answered questions, reviewed three days ago and due today.
  for (const q of questions) {
    await env.fake.script([json({ score: 85, feedback: '不错。', chapter_scores: { [A]: 85 } })]);
    await env.server.post(`/api/courses/${cid}/practice/submit`, { question: q, answer: '答', chapters: [A] });
  }
  env.sql("UPDATE review_cards SET due=date('now','localtime'), last_review=date('now','localtime','-3 days')");
});
after(() => env && env.done());

test('a review round: grade, override, a forgotten card again, the end screen', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await page.goto(`${env.server.origin}/#/`);
  await page.waitForSelector('.course-card .review-due a');
  assert.equal(await page.locator('.course-card .review-due a').textContent(), '今日复习 3 题');
  await screenshot(page, 'review-course-card');
  await page.click('.course-card .review-due a');
  await page.waitForSelector('#tab-review .review-card');
  assert.equal(await page.locator('.course-head .review-due a').textContent(), '今日复习 3 题');
  assert.equal(await page.locator('.review-progress').textContent(), '第 1 / 3 题');
  assert.equal(await page.locator('.review-question strong').textContent(), '涌现');

  // The first card is known well; the learner says it was easy after all.
  await env.fake.script([json({ score: 90, feedback: '很好，见 p.2。', chapter_scores: { [A]: 90 } })]);
  await page.fill('#review-answer', '整体出现部分没有的性质。');
  await page.click('button.submit');
  await page.waitForSelector('.rating-buttons');
  assert.equal(await page.locator('.review-score strong').textContent(), '90');
  assert.equal(await page.locator('button.rating[aria-pressed="true"]').getAttribute('data-rating'), 'good');
  const labels = await page.locator('button.rating').allTextContents();
  assert.deepEqual(labels.map((l) => l.replace(/\d+/, 'N')), ['重来N 天', '困难N 天', '良好N 天', '简单N 天']);
  await screenshot(page, 'review-graded');
  const easyDays = (await page.locator('button.rating.easy .days').textContent()).match(/\d+/)[0];
  await page.click('button.rating.easy');
  await page.waitForSelector('button.rating.easy[aria-pressed="true"]');
  const dueLine = await page.locator('.review-due-line').textContent();
  const expected = new Date(Date.now() + Number(easyDays) * 86400000);
  const ymd = `${expected.getFullYear()}-${String(expected.getMonth() + 1).padStart(2, '0')}-${String(expected.getDate()).padStart(2, '0')}`;
  assert.equal(dueLine, `下次复习：${ymd}`);
  await page.click('button.next');

  // The second is forgotten: "again", and it comes back at the end of the round.
  await page.waitForSelector('#review-answer:not([readonly])');
  assert.equal(await page.locator('.review-progress').textContent(), '第 2 / 3 题');
  await env.fake.script([json({ score: 30, feedback: '整体不等于部分之和。', chapter_scores: { [A]: 30 } })]);
  await page.fill('#review-answer', '不知道');
  await page.click('button.submit');
  await page.waitForSelector('button.rating.again[aria-pressed="true"]');
  await page.click('button.next');

  await page.waitForSelector('#review-answer:not([readonly])');
  await env.fake.script([json({ score: 85, feedback: '对。', chapter_scores: { [A]: 85 } })]);
  await page.fill('#review-answer', '正反馈和负反馈');
  await page.click('button.submit');
  await page.waitForSelector('.rating-buttons');
  await page.click('button.next');

  await page.waitForSelector('.review-again-note');
  assert.equal((await page.locator('.review-question').textContent()).trim(), questions[1]);
  await page.getByRole('button', { name: '显示批改意见' }).click();
  assert.match(await page.locator('.review-feedback').textContent(), /整体不等于部分之和/);
  await page.getByRole('button', { name: '记住了' }).click();
  await page.waitForSelector('.review-end');
  assert.equal(await page.locator('.review-end p').textContent(), '复习了 3 题，其中 1 题需要重来。');
  await screenshot(page, 'review-end');
  assert.equal(await page.locator('.course-head .review-due').isHidden(), true);  // none left today

  const answers = sent.filter((r) => r.path.endsWith('/answer'));
  assert.equal(answers.length, 3);  // the repeat sends nothing
  assert.deepEqual(sent.filter((r) => r.path.endsWith('/rate')).map((r) => r.body), [{ rating: 'easy' }]);
  // Nothing due any more: the course page says nothing of today's review.
  const due = await env.server.get(`/api/courses/${cid}/review/due`);
  assert.equal(due.due_today, 0);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('statistics show the forecast, the retention and the recall beside the practice score', async () => {
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    const context = await env.browser.newContext();
    const page = await newPage(context, { width, height });
    await openCourse(page, env.server, cid, 'stats');
    await page.waitForSelector('.review-stats table.recall tbody tr');
    const row = await page.locator('.review-stats table.recall tbody tr').first().locator('td').allTextContents();
    assert.equal(row[0], A);
    assert.match(row[1], /^\d+(\.\d)?$/);   // the practice score
    assert.match(row[2], /^\d+(\.\d)?%$/);  // the recall now
    assert.equal(row[3], '3');
    await page.locator('.review-stats').scrollIntoViewIfNeeded();
    await screenshot(page, `review-stats-${width}`);
    assert.deepEqual(page.errors, []);
    await context.close();
  }
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 960, height: 640 });
  env.sql("UPDATE review_cards SET due=date('now','localtime')");
  await openCourse(page, env.server, cid, 'review');
  await page.waitForSelector('.review-card');
  await screenshot(page, 'review-card-960');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a practice answer shows its card rating, which the learner can override', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const sent = recordApi(page);
  await openCourse(page, env.server, cid, 'practice');
  await env.fake.script([
    json({ question: '系统的边界如何确定？', chapters: [A] }),
    json({ score: 85, feedback: '可以。', chapter_scores: { [A]: 85 } }),
  ]);
  await page.click('button.gen');
  await page.fill('#practice-answer', '看目的。');
  await page.click('button.submit');
  await page.waitForSelector('.practice-rating button.rating.good[aria-pressed="true"]');
  assert.equal(await page.locator('.practice-rating button.rating.easy .days').textContent(), '8 天');
  await page.click('.practice-rating button.rating.hard');
  await page.waitForSelector('.practice-rating button.rating.hard[aria-pressed="true"]');
  assert.deepEqual(sent.filter((r) => r.path.endsWith('/rate')).map((r) => r.body), [{ rating: 'hard' }]);
  await screenshot(page, 'practice-rating');
  assert.deepEqual(page.errors, []);
  await context.close();
});
