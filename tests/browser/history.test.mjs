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
  const res = await fetch(`${env.server.origin}/api/courses/${cid}/chat`, {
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
  assert.equal(await page.locator('.toast.ok').textContent(), `已保存到：/home/learner/笔记/${sid}.md`);
  const [save] = await page.evaluate(() => window.saves);
  assert.equal(save.filename, `${sid}.md`);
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
  assert.equal(download.suggestedFilename(), `${sid}.md`);
  const md = (await downloaded(download)).toString('utf8');
  assert.ok(md.includes('## 师生对话') && md.includes('请总结'), md);
  assert.deepEqual(page.errors, []);
  await context.close();
});
