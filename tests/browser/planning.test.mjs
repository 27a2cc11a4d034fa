// Planned search as the learner sees it: 正在查找教材… while the server asks the model for
// search terms, the terms under the answer, and the setting in 课程设置.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';

const BOOK = 'Vectors and assignment. The simplest data structure in R is the numeric vector, '
  + 'created with the c() function: x <- c(10.4, 5.6, 3.1). Arithmetic on vectors works element by element (p.8).';

let env;
let cid;
before(async () => {
  env = await setup();
  cid = await env.course('R 入门');
  await env.server.post(`/api/courses/${cid}/resources`,
    { filename: 'R-intro.txt', data: Buffer.from(BOOK).toString('base64') });
});
after(() => env && env.done());

for (const size of [{ width: 1280, height: 820 }, { width: 960, height: 640 }]) {
  test(`a Chinese question about an English book waits for the search, then shows its terms (${size.width}x${size.height})`, async () => {
    const context = await env.browser.newContext();
    const page = await newPage(context, size);
    await openCourse(page, env.server, cid, 'study');
    await env.fake.scriptPlan({ answer: '{"queries": ["numeric vector", "c() function"]}', head_delay_ms: 1200 });
    await env.fake.script({ pieces: ['向量是 R 最简单的数据结构，用 c() 创建（p.8）。'] });
    await page.fill('#study-input', `R 里的向量是什么？${size.width}`);
    await page.keyboard.press('Enter');
    const wait = page.locator('.msg.tutor .stream-wait');
    await wait.waitFor();
    assert.equal(await wait.textContent(), '正在查找教材…');
    await screenshot(page, `planning_wait_${size.width}`);
    await page.waitForSelector('.msg.tutor:not(.streaming)[data-cites]');
    assert.equal(await page.locator('.msg.tutor .stream-wait').count(), 0);
    const terms = page.locator('.msg.tutor').last().locator('.search-terms');
    await terms.waitFor();
    assert.equal(await terms.textContent(), '检索词：numeric vector；c() function');
    await screenshot(page, `planning_terms_${size.width}`);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
}

test('a failed plan is one line, and a reopened session shows the terms again', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 1280, height: 820 });
  await openCourse(page, env.server, cid, 'study');
  await env.fake.scriptPlan({ answer: 'I would look for vectors.' });
  await env.fake.script({ pieces: ['好的。'] });
  await page.fill('#study-input', '再讲讲向量的运算');
  await page.keyboard.press('Enter');
  const terms = page.locator('.msg.tutor').last().locator('.search-terms');
  await terms.waitFor();
  assert.equal(await terms.textContent(), '检索规划未成功，本轮只按原问题检索');
  await page.reload();
  await page.locator('.msg.tutor .search-terms').last().waitFor();
  assert.equal(await page.locator('.msg.tutor .search-terms').last().textContent(), '检索规划未成功，本轮只按原问题检索');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the setting is chosen in 课程设置 and kept', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 1280, height: 820 });
  await openCourse(page, env.server, cid, 'settings');
  const select = page.locator('#set-planning');
  await select.waitFor();
  assert.equal(await select.inputValue(), 'auto');
  await select.selectOption('off');
  await select.scrollIntoViewIfNeeded();
  await screenshot(page, 'planning_setting_1280');
  await page.click('form.settings-form button[type=submit]');
  await page.locator('.status.ok').waitFor();
  assert.equal((await env.server.get(`/api/courses/${cid}/query-planning`)).query_planning, 'off');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a course whose plans timed out says so, and saving resumes planning', async () => {
  env.sql(`INSERT OR REPLACE INTO course_query_planning (course_id, mode, timeouts) VALUES ('${cid}', 'auto', 3)`);
  const context = await env.browser.newContext();
  const page = await newPage(context, { width: 960, height: 640 });
  await openCourse(page, env.server, cid, 'settings');
  const note = page.locator('.planning-paused p.status.warn');
  await note.waitFor();
  assert.match(await note.textContent(), /最近三次检索规划都超时/);
  await note.scrollIntoViewIfNeeded();
  await screenshot(page, 'planning_paused_960');
  await page.check('#set-planning-resume');
  await page.click('form.settings-form button[type=submit]');
  await page.locator('.status.ok').waitFor();
  assert.deepEqual(await env.server.get(`/api/courses/${cid}/query-planning`), { query_planning: 'auto', paused: false });
  assert.equal(await page.locator('.planning-paused p.status.warn').count(), 0);
  assert.deepEqual(page.errors, []);
  await context.close();
});
