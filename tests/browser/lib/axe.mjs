// axe-core, the accessibility engine, run in a page: its default rules, violations only.
import path from 'node:path';
import { repo } from './harness.mjs';

const AXE = path.join(repo, 'node_modules', 'axe-core', 'axe.min.js');

// The violations on the page as it is now, one line each: rule, impact, the elements.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 6).join(', ')}`);
}

// Light as the page's default and dark as the system's choice, which the page follows.
export const THEMES = [['light', 'light'], ['dark', 'dark']];
export const SIZES = [{ width: 1280, height: 820 }, { width: 960, height: 640 }];
