// Copy buttons on a tutor answer and on each of its code blocks.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';

// The launcher's web view may refuse the asynchronous clipboard, so a selected
// hidden textarea and the older copy command stand in for it.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = h('textarea.copy-buffer', { readonly: true, 'aria-hidden': 'true' });
    area.value = text;
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

// `text()` is read at the click, so a button made early copies what is shown then.
function copyButton(text, label) {
  const btn = h('button.copy.small.secondary', { type: 'button', title: label, 'aria-label': label }, t('copy.copy'));
  let timer = 0;
  btn.addEventListener('click', async () => {
    const ok = await copyText(text());
    btn.textContent = ok ? t('copy.done') : t('copy.failed');
    clearTimeout(timer);
    timer = setTimeout(() => { btn.textContent = t('copy.copy'); }, 1500);
  });
  return btn;
}

// `source` is the answer's Markdown as the model sent it; code blocks copy their code.
export function addCopyButtons(bubble, source) {
  const content = bubble.querySelector('.content');
  if (!content || !source) return;
  bubble.querySelector('.who').appendChild(copyButton(() => source, t('copy.answer')));
  for (const pre of content.querySelectorAll('pre')) {
    const code = pre.querySelector('code');
    if (code) pre.appendChild(copyButton(() => code.textContent, t('copy.code')));
  }
}
