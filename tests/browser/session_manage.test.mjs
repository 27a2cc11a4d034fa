// Naming, searching and deleting sessions in the history view, and long names that
// must wrap inside their rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';

let env;
let cid;
let zh;
let en;

async function turn(course, message) {
  await env.fake.script({ pieces: ['好的。'] });
  const res = await env.server.fetch(`/api/courses/${course}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message }),
  });
  return JSON.parse((await res.text()).split('\n')[0].slice(6)).session_id;
}

before(async () => {
  env = await setup();
  cid = await env.course('管理课程');
  zh = await turn(cid, '熵是什么？\n请举例');
  en = await turn(cid, 'What is Entropy in a closed system');
});
after(() => env && env.done());

const strongOf = (page, sid) => page.locator(`.session-item[data-session-id="${sid}"] strong`);

test('a session is named by its first line, renamed inline, and exported under that name', async () => {
  const context = await env.browser.newContext({ acceptDownloads: true });
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'history', `?session=${zh}`);
  assert.equal(await strongOf(page, zh).textContent(), '熵是什么？');
  assert.match(await page.locator(`.session-item[data-session-id="${zh}"] .meta`).textContent(), /^课堂学习 · /);
  await page.waitForFunction(() => document.querySelector('.transcript h2')?.textContent === '熵是什么？');

  // Escape leaves the name as it was; Enter stores the new one.
  await page.click('.transcript button.rename');
  await page.fill('.transcript .title-input', '不要这个');
  await page.press('.transcript .title-input', 'Escape');
  assert.equal(await page.locator('.transcript h2').textContent(), '熵是什么？');
  await page.click('.transcript button.rename');
  await page.fill('.transcript .title-input', '   ');
  await page.press('.transcript .title-input', 'Enter');
  await page.waitForFunction(() => document.querySelector('.transcript .form-error')?.textContent === '标题不能为空');
  await page.fill('.transcript .title-input', '熵的复习');
  await page.press('.transcript .title-input', 'Enter');
  await page.waitForFunction(() => document.querySelector('.transcript h2')?.textContent === '熵的复习');
  assert.equal(await strongOf(page, zh).textContent(), '熵的复习');
  // The stored title stays what the server fixes.
  assert.equal((await env.server.get(`/api/sessions/${zh}`)).session.title, '课堂学习');

  await page.reload();
  await page.waitForSelector(`.session-item[data-session-id="${zh}"]`);
  assert.equal(await strongOf(page, zh).textContent(), '熵的复习');
  await page.click(`.session-item[data-session-id="${zh}"]`);
  await page.waitForFunction(() => document.querySelector('.transcript h2')?.textContent === '熵的复习');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('.transcript .export-md')]);
  const day = (await env.server.get(`/api/sessions/${zh}`)).session.created_at.slice(0, 10);
  assert.equal(download.suggestedFilename(), `管理课程-${day}-熵的复习.md`);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('search finds a Chinese substring and an English word, and clearing it brings the list back', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'history');
  const ids = () => page.locator('.session-results .session-item').evaluateAll((els) => els.map((e) => e.dataset.sessionId));
  await page.fill('.session-search', '举例');
  await page.waitForSelector('.session-list.hits');
  assert.deepEqual(await ids(), [zh]);
  assert.equal(await page.locator('.hits .excerpt').textContent(), '熵是什么？ 请举例');
  await page.fill('.session-search', 'entropy');
  await page.waitForFunction((sid) => document.querySelector('.hits .session-item')?.dataset.sessionId === sid, en);
  assert.deepEqual(await ids(), [en]);
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `history-search-${width}x${height}`);
  }
  await page.fill('.session-search', '没有这种内容');
  await page.waitForSelector('.session-results p.empty');
  assert.equal(await page.locator('.session-results p.empty').textContent(), '没有找到包含「没有这种内容」的会话。');
  await page.fill('.session-search', '');
  await page.waitForSelector('.session-results .paged');
  assert.equal((await ids()).length, 2);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('deleting a session asks first, then takes it off the list', async () => {
  const course = await env.course('删除课程');
  const a = await turn(course, '第一次');
  const b = await turn(course, '第二次');
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, course, 'history', `?session=${a}`);
  await page.waitForFunction(() => document.querySelector('.transcript h2')?.textContent === '第一次');
  await page.click('.transcript .delete-session');
  await page.click('dialog.confirm button.secondary');  // cancelled: nothing goes
  assert.equal((await env.server.get(`/api/sessions?course_id=${course}`)).sessions.length, 2);
  await page.click('.transcript .delete-session');
  assert.match(await page.locator('dialog.confirm p').textContent(), /第一次/);
  await page.click('dialog.confirm button.danger');
  await page.waitForSelector('.toast.ok');
  assert.equal(await page.locator(`.session-item[data-session-id="${a}"]`).count(), 0);
  assert.equal(await page.locator(`.session-item[data-session-id="${b}"]`).count(), 1);
  assert.equal(await page.locator('.transcript p.empty').textContent(), '选择左侧的会话查看对话记录。');
  assert.deepEqual((await env.server.get(`/api/sessions?course_id=${course}`)).sessions.map((s) => s.id), [b]);
  assert.deepEqual(page.errors, []);
  await context.close();
});

// No element may be wider than the box it sits in, nor the page than the window.
async function overflowing(page, selector) {
  return page.locator(selector).evaluateAll((els) => els
    .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > e.parentElement.getBoundingClientRect().right + 1)
    .map((e) => e.className)
    .concat(document.documentElement.scrollWidth > document.documentElement.clientWidth ? ['page'] : []));
}

test('long unbroken names wrap inside the cards and the session list', async () => {
  const long = 'Ж'.repeat(200);
  const course = await env.course(long);
  const sid = await turn(course, 'x'.repeat(200));
  await env.server.post(`/api/sessions/${sid}/title`, { title: 'y'.repeat(100) });
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    const context = await env.browser.newContext();
    const page = await newPage(context, { width, height });
    await page.goto(`${env.server.origin}/#/`);
    await page.waitForSelector(`.course-card[data-course-id="${course}"]`);
    assert.deepEqual(await overflowing(page, '.course-card'), []);
    await screenshot(page, `home-long-name-${width}x${height}`);
    await openCourse(page, env.server, course, 'history');
    await page.waitForSelector('.transcript .msg.user');
    assert.deepEqual(await overflowing(page, '.session-item, .history > section, .course-head'), []);
    await screenshot(page, `history-long-name-${width}x${height}`);
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});
