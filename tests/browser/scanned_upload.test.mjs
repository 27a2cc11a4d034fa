// A scanned (image-only) PDF in the browser: the progress bar counts the pages OCR reads
// with the time left, and the cancel button stops the upload, which stores nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setup, newPage, openCourse, screenshot } from './lib/harness.mjs';
import { buildPdf } from './lib/pdf.mjs';

// One page at a time, so that the pages can be watched going by.
process.env.TESSARO_OCR_WORKERS = '1';

let env;
before(async () => { env = await setup(); });
after(() => env && env.done());

// Text pages drawn to images by mutool, then made into a PDF of those images only.
function scannedPdf(pageCount) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'scan-'));
  try {
    const pages = Array.from({ length: pageCount }, (_, i) =>
      `Chapter ${i + 1}\nScanned pages are read by OCR\nwhile the learner watches the bar.`);
    writeFileSync(path.join(dir, 'text.pdf'), buildPdf(pages));
    execFileSync('mutool', ['draw', '-q', '-r', '150', '-c', 'gray', '-o', path.join(dir, 'p%d.png'), path.join(dir, 'text.pdf')]);
    const images = pages.map((_, i) => path.join(dir, `p${i + 1}.png`));
    execFileSync('mutool', ['convert', '-o', path.join(dir, 'scan.pdf'), ...images]);
    return readFileSync(path.join(dir, 'scan.pdf'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const row = (page, name) => page.locator('li.upload', { has: page.locator('.name', { hasText: name }) });

for (const [lang, size] of [['zh', { width: 1280, height: 820 }], ['en', { width: 960, height: 640 }]]) {
  test(`a scan shows pages recognised and time left, and cancelling stores nothing (${lang}, ${size.width}px)`, async () => {
    const context = await env.browser.newContext();
    await context.addCookies([{ name: 'tessaro_lang', value: lang, url: env.server.origin }]);
    const page = await newPage(context, size);
    const cid = await env.course(`扫描 ${lang}`);
    await openCourse(page, env.server, cid, 'resources');
    await page.setInputFiles('#upload-input', [
      { name: 'scan.pdf', mimeType: 'application/pdf', buffer: scannedPdf(12) },
    ]);
    const r = row(page, 'scan.pdf');
    const recognising = lang === 'zh' ? /正在识别扫描页 (\d+)\/12 · 约剩 .+/ : /Recognising scanned pages (\d+)\/12 · about .+ left/;
    await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('li.upload .state').textContent),
      recognising.source, { timeout: 120000 });
    assert.equal(await r.locator('progress').evaluate((p) => p.max), 12);
    assert.ok(await r.locator('progress').evaluate((p) => p.value > 0 && p.value < 12));
    assert.equal(await r.locator('button.cancel-upload').isVisible(), true);
    await screenshot(page, `scanned-upload-progress-${lang}-${size.width}`);

    await r.locator('button.cancel-upload').click();
    await page.waitForFunction(() => document.querySelector('li.upload').classList.contains('cancelled'), null, { timeout: 120000 });
    assert.equal(await r.locator('.state').textContent(), lang === 'zh' ? '已取消：未入库' : 'Cancelled: nothing stored');
    assert.equal(await r.locator('button.cancel-upload').isVisible(), false);
    await screenshot(page, `scanned-upload-cancelled-${lang}-${size.width}`);
    const { resources } = await env.server.get(`/api/courses/${cid}/resources`);
    assert.deepEqual(resources, []);
    await context.close();
  });
}

test('a small scan uploads to the end and its pages become chunks', async () => {
  const context = await env.browser.newContext();
  const page = await newPage(context);
  const cid = await env.course('扫描完成');
  await openCourse(page, env.server, cid, 'resources');
  await page.setInputFiles('#upload-input', [{ name: 'short.pdf', mimeType: 'application/pdf', buffer: scannedPdf(2) }]);
  await page.waitForFunction(() => /done|warning|failed/.test(document.querySelector('li.upload').className), null, { timeout: 120000 });
  assert.match(await row(page, 'short.pdf').locator('.state').textContent(), /完成：入库 2 个片段/);
  assert.equal(await row(page, 'short.pdf').locator('button.cancel-upload').isVisible(), false);
  await context.close();
});
