// History in the browser: the sessions of a course, a transcript, Markdown export
// through the desktop bridge or as a download.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot, downloaded } from './lib/harness.mjs';

let env;
let cid;
let sid;
before(async () => {
  env = await setup();
  cid = await env.course('历史课程');
  await env.upload(cid, '教材.md', '系统思维。'.repeat(50));
  // One turn through the API: a stored session with the learner's and the tutor's message.
  await env.fake.script({ pieces: ['## 小结\n\n', '系统是整体（p.9）。'] });
  const res = await env.server.fetch(`/api/courses/${cid}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message: '请总结', chapter: '教材.md', teaching_mode: 'qa' }),
  });
  const text = await res.text();
  sid = JSON.parse(text.split('\n')[0].slice(6)).session_id;
});
after(() => env && env.done());

test('the transcript of a session is shown, the tutor turn rendered as Markdown', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'history');
  const item = page.locator(`.session-item[data-session-id="${sid}"]`);
  assert.match(await item.textContent(), /教材\.md · 课堂学习/);
  // The newest session opens by itself.
  await page.waitForSelector('.transcript .msg.tutor');
  assert.equal(await page.locator('.transcript .msg.user .content').textContent(), '请总结');
  assert.equal(await page.locator('.transcript .msg.tutor h2').textContent(), '小结');
  // The course's only book has no pages: the citation leads nowhere and stays text.
  await page.waitForSelector('.transcript .msg.tutor[data-cites]');
  assert.equal(await page.locator('.transcript .msg.tutor .cite').count(), 0);
  assert.match(await page.locator('.transcript .msg.tutor').textContent(), /系统是整体（p\.9）。/);
  await screenshot(page, 'history');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('export through the desktop bridge tells where the file went; a cancel says so', async () => {
  const context = await env.browser.newContext();
  await context.addInitScript(() => {
    window.saves = [];
    window.tessaroDesktop = {
      save_file: (filename, b64) => {
        window.saves.push({ filename, b64 });
        return Promise.resolve(window.saves.length === 1 ? `/home/learner/笔记/${filename}` : null);
      },
    };
  });
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'history');
  await page.click('.transcript .export-md');
  await page.waitForSelector('.toast.ok');
  // Named after the course, the session's day and its display title.
  const day = (await env.server.get(`/api/sessions/${sid}`)).session.created_at.slice(0, 10);
  const name = `历史课程-${day}-请总结.md`;
  assert.equal(await page.locator('.toast.ok').textContent(), `已保存到：/home/learner/笔记/${name}`);
  const [save] = await page.evaluate(() => window.saves);
  assert.equal(save.filename, name);
  const md = Buffer.from(save.b64, 'base64').toString('utf8');
  assert.ok(md.startsWith('# 历史课程 · 教材.md · 课堂学习\n'), md);
  assert.ok(md.includes('请总结') && md.includes('系统是整体（p.9）。'));

  await page.click('.transcript .export-md');
  await page.waitForSelector('.toast.info');
  assert.equal(await page.locator('.toast.info').textContent(), '已取消保存。');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('export in a plain browser is a download of the Markdown document', async () => {
  const context = await env.browser.newContext({ acceptDownloads: true });
  const page = await newPage(context);
  await openCourse(page, env.server, cid, 'history');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('.transcript .export-md')]);
  assert.match(download.suggestedFilename(), /^历史课程-\d{4}-\d{2}-\d{2}-请总结\.md$/);
  const md = (await downloaded(download)).toString('utf8');
  assert.ok(md.includes('## 师生对话') && md.includes('请总结'), md);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a long list of sessions loads a page at a time', async () => {
  const long = await env.course('很多会话');
  // 60 sessions, one a day: the newest is 第 60 次.
  env.sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO sessions (id, course_id, mode, title, phase, chapter, created_at, updated_at)
    SELECT 's' || i, '${long}', 'tutor', '第 ' || i || ' 次', 'explain', '教材.md',
      strftime('%Y-%m-%d %H:%M:%S', '2025-01-01', '+' || i || ' days'),
      strftime('%Y-%m-%d %H:%M:%S', '2025-01-01', '+' || i || ' days') FROM n`);
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    const context = await env.browser.newContext();
    const page = await newPage(context, { width, height });
    await openCourse(page, env.server, long, 'history');
    const titles = () => page.locator('.session-item strong').allTextContents();
    assert.equal((await titles()).length, 50);
    assert.equal((await titles())[0], '第 60 次');
    assert.equal(await page.locator('.session-item[aria-current]').getAttribute('data-session-id'), 's60');
    await screenshot(page, `history-long-${width}x${height}`);
    await page.click('.load-more');
    await page.waitForFunction(() => document.querySelectorAll('.session-item').length === 60);
    assert.deepEqual(await titles(), Array.from({ length: 60 }, (_, k) => `第 ${60 - k} 次`));
    assert.equal(await page.locator('.load-more').isVisible(), false);
    // A session older than the first page still opens from its link.
    await openCourse(page, env.server, long, 'history', '?session=s3');
    await page.waitForFunction(() => document.querySelector('.transcript h2')?.textContent === '第 3 次');
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});
