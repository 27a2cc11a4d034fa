// Textbooks in the browser: several uploads at once by picker and by drag-and-drop,
// their progress and results, the chapter list, and course bundles out and back in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';
import { buildPdf } from './lib/pdf.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

const BOOK_1 = '# 第一章 系统思维\n\n系统是相互作用的元素组成的整体。\n\n'.repeat(40);
const BOOK_2 = '第二章 需求分析：利益相关者的需要转化为可验证的需求。\n'.repeat(60);
const file = (name, text, mimeType = 'text/plain') => ({ name, mimeType, buffer: Buffer.from(text) });
const row = (page, name) => page.locator('li.upload', { has: page.locator('.name', { hasText: name }) });

test('upload several files at once: each shows progress, then its chunks, warning or error', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const cid = await env.course('上传测试');
  await openCourse(page, env.server, cid, 'resources');
  assert.equal(await page.locator('.chapters .empty').count(), 1);
  // Record every state text each row goes through.
  await page.evaluate(() => {
    window.states = {};
    new MutationObserver(() => {
      for (const li of document.querySelectorAll('li.upload')) {
        const name = li.querySelector('.name').textContent;
        const s = li.querySelector('.state').textContent;
        const seen = (window.states[name] ||= []);
        if (seen[seen.length - 1] !== s) seen.push(s);
      }
    }).observe(document.querySelector('ul.uploads'), { subtree: true, childList: true, characterData: true });
  });
  await page.setInputFiles('#upload-input', [
    file('第一章 系统思维.md', BOOK_1, 'text/markdown'),
    file('第二章 需求.txt', BOOK_2),
    file('空白.txt', '   \n\n  '),
    file('扫描版.pdf', 'not a pdf at all', 'application/pdf'),
    file('讲义.docx', 'PK...', 'application/octet-stream'),
  ]);
  await page.waitForFunction(() => [...document.querySelectorAll('li.upload')].every((li) => /done|warning|failed/.test(li.className)));

  assert.match(await row(page, '第一章 系统思维.md').locator('.state').textContent(), /完成：入库 \d+ 个片段/);
  assert.match(await row(page, '第二章 需求.txt').locator('.state').textContent(), /完成：入库 \d+ 个片段/);
  assert.equal(await row(page, '第一章 系统思维.md').locator('progress').evaluate((p) => p.value), 100);
  assert.match(await row(page, '空白.txt').getAttribute('class'), /warning/);
  assert.match(await row(page, '空白.txt').locator('.state').textContent(), /未能从文件中切分出可检索的教材片段/);
  assert.match(await row(page, '扫描版.pdf').getAttribute('class'), /failed/);
  assert.ok((await row(page, '扫描版.pdf').locator('.state').textContent()).length > 0);
  assert.match(await row(page, '讲义.docx').locator('.state').textContent(), /不支持的文件类型：\.docx/);

  // Each accepted file went through upload and then indexing before its result.
  const states = await page.evaluate(() => window.states['第一章 系统思维.md']);
  const indexing = states.indexOf('正在切分并建立索引…');
  assert.ok(indexing > 0 && states.slice(0, indexing).some((s) => s.startsWith('上传中')), JSON.stringify(states));

  // The chapter list follows: text files are chapters named after the file.
  await page.waitForFunction(() => document.querySelectorAll('.chapter-list li').length === 2);
  // Two uploads run at once, so either may be stored first.
  assert.deepEqual((await page.locator('.chapter-list li').allTextContents()).sort(), ['第一章 系统思维.md', '第二章 需求.txt']);
  assert.match(await page.locator('.course-head .meta').textContent(), /2 份教材/);
  await screenshot(page, 'resources');
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});

test('files dropped on the drop zone are uploaded', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const cid = await env.course('拖放测试');
  await openCourse(page, env.server, cid, 'resources');
  const drop = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['拖进来的教材内容。'.repeat(30)], 'a.md', { type: 'text/markdown' }));
    dt.items.add(new File(['另一份教材。'.repeat(30)], 'b.txt', { type: 'text/plain' }));
    return dt;
  });
  await page.dispatchEvent('.dropzone', 'dragover', { dataTransfer: drop });
  await page.dispatchEvent('.dropzone', 'drop', { dataTransfer: drop });
  await page.waitForFunction(() => document.querySelectorAll('li.upload.done').length === 2);
  await page.waitForFunction(() => document.querySelectorAll('.chapter-list li').length === 2);
  const detail = await env.server.get(`/api/courses/${cid}`);
  assert.equal(detail.resources, 2);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('export a bundle through the desktop bridge, import it as a new course', async () => {
  const context = await env.browser.newContext();
  // The desktop window's bridge: records the call and answers a chosen path.
  await context.addInitScript(() => {
    window.tessaroDesktop = {
      save_file: async (filename, b64) => {
        window.saved = { filename, b64 };
        return `/home/learner/Downloads/${filename}`;
      },
    };
  });
  const page = await newPage(context);
  const cid = await env.course('课程包 测试/1');
  await env.upload(cid, 'book.md', BOOK_1);
  await openCourse(page, env.server, cid, 'resources');
  await page.click('text=导出课程包');
  await page.waitForSelector('.toast.ok');
  const saved = await page.evaluate(() => window.saved);
  assert.equal(saved.filename, '课程包 测试_1.tutorbundle');
  const bytes = Buffer.from(saved.b64, 'base64');
  assert.equal(bytes.subarray(0, 2).toString(), 'PK');
  assert.equal(await page.locator('.toast.ok').textContent(), `已保存到：/home/learner/Downloads/${saved.filename}`);

  await page.setInputFiles('#tab-resources input[type=file][accept=".tutorbundle,.zip"]', {
    name: saved.filename, mimeType: 'application/zip', buffer: bytes,
  });
  await page.waitForFunction((old) => !location.hash.includes(old) && location.hash.endsWith('/resources'), cid);
  await page.waitForSelector('.chapter-list li');
  assert.equal(await page.locator('.course-head h1').textContent(), '课程包 测试/1');
  assert.deepEqual(await page.locator('.chapter-list li').allTextContents(), ['book.md']);
  assert.match(await page.locator('.toast.ok').last().textContent(), /已导入课程/);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('in a plain browser the bundle is a download; a broken bundle is refused with the reason', async () => {
  const context = await env.browser.newContext({ acceptDownloads: true });
  const page = await newPage(context);
  const cid = await env.course('下载测试');
  await openCourse(page, env.server, cid, 'resources');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=导出课程包')]);
  assert.equal(download.suggestedFilename(), '下载测试.tutorbundle');
  assert.match(await page.locator('.toast.ok').textContent(), /下载测试\.tutorbundle/);

  await page.setInputFiles('#tab-resources input[type=file][accept=".tutorbundle,.zip"]', {
    name: 'broken.tutorbundle', mimeType: 'application/zip', buffer: Buffer.from('not a zip'),
  });
  await page.waitForSelector('.toast.error');
  assert.match(await page.locator('.toast.error').textContent(), /导入失败：压缩包解析失败/);
  assert.ok(page.url().includes(cid));
  assert.deepEqual(page.errors.filter((e) => !e.includes('Failed to load resource')), []);
  await context.close();
});

test('the book list: two books listed, one deleted after confirming, list, chapters and counts follow', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const cid = await env.course('教材列表');
  await openCourse(page, env.server, cid, 'resources');
  assert.equal(await page.locator('.books .empty').textContent(), '还没有教材：请在下方上传。');
  await page.setInputFiles('#upload-input', [file('系统思维.md', BOOK_1, 'text/markdown')]);
  await page.waitForFunction(() => document.querySelectorAll('li.book').length === 1);
  await page.setInputFiles('#upload-input', [file('需求分析.txt', BOOK_2)]);
  const books = page.locator('li.book');
  await page.waitForFunction(() => document.querySelectorAll('li.book').length === 2);
  const [kept, gone] = (await env.server.get(`/api/courses/${cid}/resources`)).resources;
  assert.deepEqual(await books.locator('.name').allTextContents(), ['系统思维.md', '需求分析.txt']);
  assert.match(await books.nth(1).locator('.meta').textContent(),
    new RegExp(`^TXT${gone.chunk_count} 个片段${gone.added_at.slice(0, 10)}$`));
  assert.equal(await books.nth(0).locator('.no-original').count(), 0);

  // Reading hands the book to whoever listens.
  await page.evaluate(() => window.addEventListener('tessaro:open-reader', (e) => { window.opened = e.detail; }));
  await books.nth(0).locator('button', { hasText: '阅读' }).click();
  // No page: the reader opens the one last read.
  const opened = await page.evaluate(() => window.opened);
  assert.deepEqual([opened.resourceId, opened.page], [kept.id, null]);

  // Cancelling keeps the book; confirming deletes it.
  const del = books.nth(1).getByRole('button', { name: '删除教材「需求分析.txt」' });
  await del.click();
  await page.waitForSelector('dialog.confirm');
  assert.match(await page.locator('dialog.confirm p').textContent(), /确定删除教材「需求分析\.txt」吗/);
  await page.click('dialog.confirm button.secondary');
  await page.waitForSelector('dialog.confirm', { state: 'detached' });
  assert.equal(await books.count(), 2);
  await del.click();
  await screenshot(page, 'resources-confirm-delete');
  await page.click('dialog.confirm button.danger');
  await page.waitForFunction(() => document.querySelectorAll('li.book').length === 1);
  assert.deepEqual(await books.locator('.name').allTextContents(), ['系统思维.md']);
  await page.waitForFunction(() => document.querySelectorAll('.chapter-list li').length === 1);
  assert.deepEqual(await page.locator('.chapter-list li').allTextContents(), ['系统思维.md']);
  assert.match(await page.locator('.course-head .meta').textContent(), /^1 份教材 · \d+ 个片段 · 1 个章节 · fake-model$/);
  assert.match(await page.locator('.toast.ok').textContent(), /已删除教材「需求分析\.txt」/);
  const { resources } = await env.server.get(`/api/courses/${cid}/resources`);
  assert.deepEqual(resources.map((r) => r.id), [kept.id]);
  await screenshot(page, 'resources-books');
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('a stored PDF can be re-chaptered by its outline, after a warning, with the result in a toast', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const cid = await env.course('章节测试');
  await env.upload(cid, 'notes.md', BOOK_1);
  const pdf = await env.server.post(`/api/courses/${cid}/resources`,
    { filename: 'Systems.pdf', data: buildPdf(['Systems one', 'Systems two', 'Systems three']).toString('base64') });
  // Chapters from an earlier ingestion, which this book's outline (it has none) does not give.
  env.sql(`UPDATE chunks SET chapter='9 Old' WHERE resource_id='${pdf.resource_id}'`);
  await openCourse(page, env.server, cid, 'resources');
  await page.waitForFunction(() => document.querySelectorAll('li.book').length === 2);
  const books = page.locator('li.book');
  // Only the PDF with its original has the button.
  assert.equal(await books.nth(0).locator('button.rechapter').count(), 0);
  const button = books.nth(1).getByRole('button', { name: '按目录重新划分章节：「Systems.pdf」' });
  assert.equal(await button.textContent(), '按目录重新划分章节');
  assert.deepEqual(await page.locator('.chapter-list li').allTextContents(), ['notes.md', '9 Old']);
  for (const size of [{ width: 1280, height: 820 }, { width: 960, height: 640 }]) {
    await page.setViewportSize(size);
    await screenshot(page, `resources-rechapter-${size.width}x${size.height}`);
  }
  await page.setViewportSize({ width: 1280, height: 820 });

  // Cancelling sends nothing.
  const posted = [];
  page.on('request', (r) => { if (r.url().endsWith('/rechapter')) posted.push(r.method()); });
  await button.click();
  await page.waitForSelector('dialog.confirm');
  assert.match(await page.locator('dialog.confirm p').textContent(), /已保存的练习和复习卡片可能记着旧的章节名/);
  await page.click('dialog.confirm button.secondary');
  await page.waitForSelector('dialog.confirm', { state: 'detached' });
  assert.deepEqual(posted, []);

  await button.click();
  await page.click('dialog.confirm button.danger');
  await page.waitForSelector('.toast.ok');
  assert.equal(await page.locator('.toast.ok').textContent(), '「Systems.pdf」已按目录划分章节：3 / 3 个片段的章节有变化。');
  assert.deepEqual(posted, ['POST']);
  await page.waitForFunction(() => document.querySelectorAll('.chapter-list li').length === 1);
  assert.deepEqual(await page.locator('.chapter-list li').allTextContents(), ['notes.md']);
  assert.deepEqual(page.errors, []);
  await context.close();
});
