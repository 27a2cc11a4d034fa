// The page without its server: a notice while the server is unreachable, and the view
// built afresh once the server answers again on the same address (as after the desktop
// launcher restarted it, or when the learner restarts a server run by hand).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, newPage, screenshot } from './lib/harness.mjs';

test('a lost server shows the reconnect notice until it is back, then the view reloads', async () => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tessaro-browser-conn-'));
  let server = await startServer({ dataDir });
  const browser = await launchBrowser();
  try {
    await server.post('/api/courses', { name: '信号与系统', desc: '' });
    const page = await newPage(await browser.newContext());
    await page.goto(`${server.origin}/#/`);
    await page.waitForSelector('.course-card');
    await page.evaluate(() => { document.querySelector('main#view').dataset.before = '1'; });

    const port = server.port;
    await server.stop({ keepData: true });
    // The next request the page makes (the list, shown again) finds nobody.
    await page.evaluate(() => { location.hash = '#/?again'; });
    const notice = page.locator('#connection-notice');
    await notice.waitFor();
    assert.equal(await notice.textContent(), '与本地服务的连接已断开，正在重新连接…');
    await screenshot(page, 'connection-lost');
    await page.click('button.lang-switch');
    assert.equal(await notice.textContent(), 'Lost the connection to the local service. Reconnecting…');

    server = await startServer({ dataDir, port });
    await page.waitForSelector('#connection-notice', { state: 'detached' });
    await page.waitForSelector('main#view:not([data-before]) .course-card');
    // Errors the page logged while the server was away are the browser's own reports of
    // the refused requests; nothing of the page's code failed.
    assert.deepEqual(page.errors.filter((e) => !e.includes('ERR_CONNECTION_REFUSED') && !e.includes('Failed to load resource')), []);
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
