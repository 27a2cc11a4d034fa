// Markdown with math and page citations, always sanitised before it reaches the DOM.
// Model output and stored texts are untrusted: scripts, event handlers, frames and
// javascript: links must never survive. Without the sanitiser nothing but escaped
// text is shown.
import libs, { ready } from './libs.js';

let md = null;
let purifyReady = false;

export function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function plain(text) {
  return `<p class="plain">${escapeHtml(text).replace(/\n/g, '<br>')}</p>`;
}

function katexHtml(tex, display) {
  if (!libs.katex) return `<code class="math-fallback">${escapeHtml(tex)}</code>`;
  try {
    return libs.katex.renderToString(tex, { displayMode: display, throwOnError: false, trust: false, strict: 'ignore', output: 'htmlAndMathml' });
  } catch {
    return `<code class="math-fallback">${escapeHtml(tex)}</code>`;
  }
}

// Citations such as p.123, p. 12, pp. 12-14 and 第12页; the page is only a label.
const CITE_START = /(?<![A-Za-z0-9_])pp?\.\s?\d|第\s?\d+\s?页/;
const CITE = /^(?:pp?\.\s?\d+(?:\s?[-–]\s?\d+)?|第\s?\d+(?:\s?[-–]\s?\d+)?\s?页)/;

const mathBlock = {
  name: 'mathBlock',
  level: 'block',
  start(src) {
    const m = src.match(/^ {0,3}(\$\$|\\\[)/m);
    return m ? m.index : undefined;
  },
  tokenizer(src) {
    const m = /^ {0,3}(?:\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\])[ \t]*(?:\n|$)/.exec(src);
    if (m) return { type: 'mathBlock', raw: m[0], text: (m[1] ?? m[2]).trim() };
    return undefined;
  },
  renderer(token) {
    return `<div class="math-block">${katexHtml(token.text, true)}</div>\n`;
  },
};

const mathInline = {
  name: 'mathInline',
  level: 'inline',
  start(src) {
    const m = src.match(/\$|\\\(/);
    return m ? m.index : undefined;
  },
  tokenizer(src) {
    // $$...$$ inline, \(...\), and $...$ whose content neither starts nor ends with
    // a space and which is not followed by a digit (so "$5 and $10" stays text).
    let m = /^\$\$([^$]+?)\$\$/.exec(src) || /^\\\(([\s\S]+?)\\\)/.exec(src);
    if (m) return { type: 'mathInline', raw: m[0], text: m[1].trim(), display: m[0].startsWith('$$') };
    m = /^\$(?!\s)((?:\\\$|[^$\n])+?)(?<!\s)\$(?!\d)/.exec(src);
    if (m) return { type: 'mathInline', raw: m[0], text: m[1], display: false };
    return undefined;
  },
  renderer(token) {
    return katexHtml(token.text, token.display);
  },
};

const citation = {
  name: 'citation',
  level: 'inline',
  start(src) {
    const m = src.match(CITE_START);
    return m ? m.index : undefined;
  },
  tokenizer(src) {
    const m = CITE.exec(src);
    if (m) return { type: 'citation', raw: m[0], text: m[0] };
    return undefined;
  },
  renderer(token) {
    return `<span class="cite" title="${escapeHtml(token.text)}">${escapeHtml(token.text)}</span>`;
  },
};

const FORBID_TAGS = ['style', 'form', 'input', 'button', 'textarea', 'select', 'option', 'iframe', 'frame',
  'frameset', 'object', 'embed', 'link', 'meta', 'base', 'img', 'video', 'audio', 'source', 'picture', 'dialog'];

// Inline styles are kept only for the layout properties that typeset math needs, so
// hostile markup cannot lay an overlay over the page or load anything.
const STYLE_PROPS = /^(?:height|width|min-width|max-width|vertical-align|top|bottom|left|right|margin(?:-(?:left|right|top|bottom))?|padding(?:-(?:left|right|top|bottom))?|border-(?:bottom|top|right|left)-(?:width|style)|border-(?:top|bottom)-width|font-size|color|position)$/;

function cleanStyle(value) {
  const kept = [];
  for (const decl of String(value).split(';')) {
    const i = decl.indexOf(':');
    if (i < 0) continue;
    const prop = decl.slice(0, i).trim().toLowerCase();
    const val = decl.slice(i + 1).trim();
    if (!STYLE_PROPS.test(prop) || /url\(|expression|\\|@|var\(/i.test(val)) continue;
    if (prop === 'position' && val.toLowerCase() !== 'relative') continue;
    kept.push(`${prop}:${val}`);
  }
  return kept.join(';');
}

function setup() {
  if (md || !libs.marked) return;
  md = new libs.marked.Marked({ gfm: true, breaks: true, async: false });
  md.use({ extensions: [mathBlock, mathInline, citation] });
  if (libs.purify && !purifyReady) {
    // Links open outside the app window, never inside it.
    libs.purify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A') {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
    libs.purify.addHook('uponSanitizeAttribute', (node, data) => {
      if (data.attrName === 'style') {
        data.attrValue = cleanStyle(data.attrValue);
        if (!data.attrValue) data.keepAttr = false;
      }
    });
    purifyReady = true;
  }
}

// Markdown text to sanitised HTML text.
export function renderMarkdown(text) {
  const src = String(text ?? '');
  setup();
  if (!libs.purify) return plain(src);
  let html;
  try {
    html = md ? md.parse(src) : plain(src);
  } catch {
    html = plain(src);
  }
  return libs.purify.sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR: ['srcset', 'formaction', 'action', 'ping'],
    ALLOW_DATA_ATTR: false,
    SANITIZE_NAMED_PROPS: true,
  });
}

export function renderInto(el, text) {
  el.innerHTML = renderMarkdown(text);
}

export { ready };
