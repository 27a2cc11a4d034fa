// Markdown with math and page citations, always sanitised before it reaches the DOM.
// Model output and stored texts are untrusted: scripts, event handlers, frames and
// javascript: links must never survive. Without the sanitiser nothing but escaped
// text is shown.
import libs from './libs.js';
import { CITE, CITE_START } from './citations.js';

let md = null;
let purifyReady = false;

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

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

const PURIFY_CONFIG = {
  FORBID_TAGS,
  FORBID_ATTR: ['srcset', 'formaction', 'action', 'ping'],
  ALLOW_DATA_ATTR: false,
  SANITIZE_NAMED_PROPS: true,
};

const FRAGMENT_CONFIG = { ...PURIFY_CONFIG, RETURN_DOM_FRAGMENT: true };
// Typeset formulas also keep the TeX source annotation of their MathML, which the
// default list drops while keeping its text, so screen readers would read it twice.
const MATH_CONFIG = { ...PURIFY_CONFIG, ADD_TAGS: ['semantics', 'annotation'], ADD_ATTR: ['encoding'] };

// Math is typeset apart from the Markdown: the Markdown renderer leaves a marker
// (private-use characters, removed from the input first) in the text, the HTML is
// sanitised, and each marker is then replaced in the DOM by the typeset formula,
// itself sanitised once and kept: typeset formulas are large, and sanitising them
// again on every streamed frame would cost far more than the Markdown.
const MARK_OPEN = '\uE000';
const MARK_CLOSE = '\uE001';
const MARKS = /[\uE000\uE001]/g;
const MARK_RE = /\uE000(\d+)\uE001/g;
let pending = []; // formulas of the text being rendered, by marker number
const mathCache = new Map();

function mathMarker(tex, display) {
  pending.push({ tex, display });
  return `${MARK_OPEN}${pending.length - 1}${MARK_CLOSE}`;
}

function typeset({ tex, display }) {
  const key = `${display ? 'D' : 'I'}${tex}`;
  let tpl = mathCache.get(key);
  if (!tpl) {
    let html;
    if (libs.katex) {
      try {
        html = libs.katex.renderToString(tex, { displayMode: display, throwOnError: false, trust: false, strict: 'ignore', output: 'htmlAndMathml' });
      } catch {
        html = null;
      }
    }
    if (!html) html = `<code class="math-fallback">${escapeHtml(tex)}</code>`;
    tpl = document.createElement('template');
    tpl.innerHTML = libs.purify.sanitize(html, MATH_CONFIG);
    if (mathCache.size > 1000) mathCache.clear();
    mathCache.set(key, tpl);
  }
  return tpl.content.cloneNode(true);
}

function placeMath(fragment, formulas) {
  const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT);
  const hits = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.data.includes(MARK_OPEN)) hits.push(n);
  }
  for (const node of hits) {
    const parts = node.data.split(MARK_RE); // text, number, text, number, ...
    const out = document.createDocumentFragment();
    parts.forEach((part, i) => {
      if (i % 2 === 0) {
        if (part) out.appendChild(document.createTextNode(part));
      } else if (formulas[Number(part)]) {
        out.appendChild(typeset(formulas[Number(part)]));
      }
    });
    node.replaceWith(out);
  }
}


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
    return `<div class="math-block">${mathMarker(token.text, true)}</div>\n`;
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
    return mathMarker(token.text, token.display);
  },
};

// Page citations (citations.js has the forms) are marked while the answer streams;
// once the turn's sources are known they become links to the books, or plain text.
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

// Raw HTML in model output is shown as text, except a few harmless inline tags: a
// tutor that writes about <div> means the characters, and an unclosed tag cannot
// swallow the rest of the answer.
const INLINE_TAGS = /^<\/?(?:br|sub|sup|kbd|mark|u|s|small|b|i|em|strong)\s*\/?>$/i;
const htmlAsText = {
  html(token) {
    const raw = token.raw ?? token.text ?? '';
    if (INLINE_TAGS.test(raw.trim())) return raw.trim();
    const text = escapeHtml(raw);
    return token.block ? `<p>${text}</p>\n` : text;
  },
};

function setup() {
  if (md || !libs.marked) return;
  md = new libs.marked.Marked({ gfm: true, breaks: true, async: false });
  md.use({ extensions: [mathBlock, mathInline, citation], renderer: htmlAsText });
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

function plainFragment(text) {
  const p = document.createElement('p');
  p.className = 'plain';
  p.textContent = text;
  const f = document.createDocumentFragment();
  f.appendChild(p);
  return f;
}

// Markdown text to a sanitised DOM fragment. Without the sanitiser, or when the
// Markdown renderer fails, the text is shown as it is, never as HTML.
export function renderFragment(text) {
  const src = String(text ?? '').replace(MARKS, '');
  setup();
  if (!libs.purify || !md) return plainFragment(src);
  pending = [];
  let html;
  try {
    html = md.parse(src);
  } catch {
    return plainFragment(src);
  }
  const formulas = pending;
  pending = [];
  const fragment = libs.purify.sanitize(html, FRAGMENT_CONFIG);
  if (formulas.length) placeMath(fragment, formulas);
  return fragment;
}

export function renderInto(el, text) {
  el.replaceChildren(renderFragment(text));
}

