// An imported course carries a badge on its card until the learner renames it, so the
// copy and its original can be told apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

test('the imported copy shows when it was imported, until it is renamed', async () => {
  const original = await env.course('信号与系统');
  await env.upload(original, '教材.md', '卷积。'.repeat(40));
  const bundle = Buffer.from(await (await env.server.fetch(`/api/courses/${original}/export`)).arrayBuffer());
  const context = await env.browser.newContext();
  const page = await newPage(context);
  await page.goto(`${env.server.origin}/#/`);
  await page.waitForSelector('.course-card');
  await page.setInputFiles('.courses input[type=file]', { name: 'course.tutorbundle', mimeType: 'application/zip', buffer: bundle });
  await page.waitForSelector('nav.tabs a[data-tab="resources"][aria-current="page"]');
  const copy = decodeURIComponent(page.url().split('/course/')[1].split('/')[0]);

  await page.goto(`${env.server.origin}/#/`);
  await page.waitForSelector(`.course-card[data-course-id="${copy}"] dd.result:not([aria-busy])`);
  const day = (await env.server.get('/api/courses/imports')).imports[copy].imported_at.slice(0, 10);
  assert.equal(await page.locator(`.course-card[data-course-id="${copy}"] .import-badge`).textContent(), `导入于 ${day}`);
  assert.equal(await page.locator(`.course-card[data-course-id="${original}"] .import-badge`).count(), 0);
  for (const [width, height] of [[1280, 820], [960, 640]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `home-imported-${width}x${height}`);
  }

  await openCourse(page, env.server, copy, 'settings');
  await page.fill('#set-name', '信号与系统（我的笔记）');
  await page.click('.settings-form button[type=submit]');
  await page.waitForSelector('.settings-form .status.ok');
  await page.goto(`${env.server.origin}/#/`);
  await page.waitForSelector(`.course-card[data-course-id="${copy}"]`);
  assert.equal(await page.locator('.import-badge').count(), 0);
  assert.deepEqual(page.errors, []);
  await context.close();
});
