// Small DOM helpers. Every text that comes from the server or the learner is set
// through textContent here; only the Markdown renderer writes sanitised HTML.

// h('div.card#id', {onclick, ...attrs}, child, ...) builds an element.
export function h(selector, attrs, ...children) {
  const m = /^([a-z0-9-]+)?((?:[.#][\w-]+)*)$/i.exec(selector);
  const el = document.createElement((m && m[1]) || 'div');
  if (m && m[2]) {
    for (const part of m[2].match(/[.#][\w-]+/g)) {
      if (part[0] === '.') el.classList.add(part.slice(1));
      else el.id = part.slice(1);
    }
  }
  if (attrs && (typeof attrs !== 'object' || attrs instanceof Node || Array.isArray(attrs))) {
    children.unshift(attrs);
    attrs = null;
  }
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k === 'value') el.value = v;
    else if (k === 'checked' || k === 'disabled' || k === 'selected') el[k] = !!v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children) {
    if (c === undefined || c === null || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (c instanceof Node) el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  }
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

export function mount(el, ...children) {
  clear(el);
  append(el, children);
  return el;
}

// Messages for the learner, read out by screen readers as they appear.
export function toast(text, kind = 'info', ms = 5000) {
  let box = document.getElementById('toasts');
  if (!box) {
    box = h('div#toasts', { role: 'status', 'aria-live': 'polite' });
    document.body.appendChild(box);
  }
  const item = h(`div.toast.${kind}`, text);
  box.appendChild(item);
  setTimeout(() => item.remove(), ms);
  return item;
}

// A modal question with two buttons; resolves true when confirmed.
export function confirmDialog(message, okLabel, cancelLabel) {
  return new Promise((resolve) => {
    const dlg = h('dialog.confirm', { 'aria-label': message },
      h('p', message),
      h('div.actions',
        h('button.secondary', { type: 'button', value: 'cancel', onclick: () => dlg.close('cancel') }, cancelLabel),
        h('button.danger', { type: 'button', value: 'ok', onclick: () => dlg.close('ok') }, okLabel)));
    dlg.addEventListener('close', () => {
      dlg.remove();
      resolve(dlg.returnValue === 'ok');
    });
    document.body.appendChild(dlg);
    dlg.showModal();
    dlg.querySelector('button.secondary').focus();
  });
}

// A modal asking for one line of text; resolves the text or null.
export function promptDialog(message, okLabel, cancelLabel, initial = '') {
  return new Promise((resolve) => {
    const input = h('input', { type: 'text', value: initial, 'aria-label': message });
    const form = h('form', { method: 'dialog' },
      h('label', message, input),
      h('div.actions',
        h('button.secondary', { type: 'button', onclick: () => dlg.close('') }, cancelLabel),
        h('button', { type: 'submit', value: 'ok' }, okLabel)));
    const dlg = h('dialog.prompt', form);
    dlg.addEventListener('close', () => {
      dlg.remove();
      resolve(dlg.returnValue === 'ok' ? input.value : null);
    });
    document.body.appendChild(dlg);
    dlg.showModal();
    input.focus();
  });
}

export function formatScore(v) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  return Number.isFinite(n) ? (Number.isInteger(n) ? String(n) : n.toFixed(1)) : String(v);
}

// Scrolls `box` so that `el`, inside it, stands in its middle (or at its top), and
// nothing else: scrollIntoView would scroll the window too.
export function revealIn(box, el, where = 'center') {
  const top = el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  box.scrollTop = where === 'center' ? top - (box.clientHeight - el.offsetHeight) / 2 : top - 8;
}

// Disables a button while an async action runs.
export async function busy(button, fn) {
  if (button) button.disabled = true;
  try {
    return await fn();
  } finally {
    if (button) button.disabled = false;
  }
}

// A file picker opened by a visible button: named for screen readers, and no tab stop
// of its own, since the button is the way to it.
export function fileInput(attrs) {
  return h('input.visually-hidden', { type: 'file', tabindex: '-1', ...attrs });
}
