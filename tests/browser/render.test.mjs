// The streamed answer keeps finished blocks and renders only the rest again; what it
// shows at the end must be what the whole text renders to, wherever the pieces broke.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { moduleHost } from './lib/harness.mjs';

let host;
let page;
before(async () => {
  host = await moduleHost();
  page = host.page;
});
after(() => host?.stop());

// Markdown that models write, with the blank lines that could tempt a wrong cut.
const ANSWERS = {
  'headings and paragraphs': '## 一、定义\n\n系统是整体（p.12）。\n\n## 二、边界\n\n边界分开系统与环境。\n',
  'loose lists with continuation': '1. **第一点**：整体\n\n2. **第二点**：边界\n\n   缩进的续段属于第二点。\n\n- 甲\n\n- 乙\n\n结束语。',
  'code fence with blank lines': '示例：\n\n```python\ndef f(x):\n\n    return x\n\n\nprint(f(1))\n```\n\n后文。',
  'display math with blank lines': '公式：\n\n$$\nR(t) = e^{-\\lambda t}\n\n\\cdot 2\n$$\n\n其中 $\\lambda$ 是失效率。',
  'table and quote': '| 方案 | 成本 |\n|---|---|\n| A | 低 |\n\n> 思考：边界在哪里？\n\n> 第二段引用\n',
  'windows line ends': '第一段\r\n\r\n第二段 p. 3\r\n\r\n- 列表\r\n',
};

for (const [name, text] of Object.entries(ANSWERS)) {
  test(`streamed rendering equals the whole text's: ${name}`, async () => {
    const result = await page.evaluate(async (src) => {
      await (await import('/static/js/libs.js')).ready;
      const { renderFragment } = await import('/static/js/render.js');
      const { StreamView } = await import('/static/js/stream_view.js');
      const whole = document.createElement('div');
      whole.append(renderFragment(src));
      const shown = [];
      // Piece sizes 1..7, a render after every piece and after every third.
      for (const every of [1, 3]) {
        const el = document.createElement('div');
        const view = new StreamView(el);
        let n = 0;
        for (let i = 0, len = 1; i < src.length; i += len, len = (len % 7) + 1) {
          view.append(src.slice(i, i + len));
          if (++n % every === 0) view.flush();
        }
        view.finish();
        shown.push(view.stable.innerHTML + view.tail.innerHTML);
      }
      return { whole: whole.innerHTML, shown };
    }, text);
    for (const html of result.shown) assert.equal(html, result.whole);
  });
}
