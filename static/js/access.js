// The local service answers only pages that show its access token (the cookie it sets
// when the page is opened at the address it printed, /?token=...). A page opened any
// other way gets 401 for every request; then the whole window says where to open the
// tutor instead, since nothing else on it could work.
import { h } from './ui.js';
import { t, getLang, setLang, onLangChange } from './i18n.js';

let refused = false;

// True once the service has refused the page.
export const accessRefused = () => refused;

// `text` with each {n} replaced by codes[n] as code.
const withCode = (text, ...codes) => text.split(/\{(\d)\}/).map((part, i) => (i % 2 ? h('code', codes[Number(part)]) : part));

function render() {
  const other = getLang() === 'zh' ? 'en' : 'zh';
  const address = `${location.origin}/?token=…`;
  document.title = t('access.title');
  document.body.replaceChildren(h('main#access-refused', { 'aria-labelledby': 'access-title' },
    h('section.panel',
      h('h1#access-title', t('access.title')),
      h('p', t('access.why')),
      h('ul',
        h('li', t('access.window')),
        h('li', withCode(t('access.browser'), address, 'tessaro-server', 'tessaro --server-only'))),
      h('p.hint', t('access.again')),
      h('div.actions',
        h('button.secondary.lang-switch', { type: 'button', lang: other, onclick: () => setLang(other) },
          other === 'en' ? 'English' : '中文')))));
}

// Replaces the page with the explanation (once; later refusals change nothing).
export function refuseAccess() {
  if (refused) return;
  refused = true;
  render();
}

// What a request refused this way gives its caller: no answer ever, so that no error
// box or notice is drawn over the explanation.
export const unanswered = () => new Promise(() => {});

// The explanation follows the language switch on it.
onLangChange(() => {
  if (refused) render();
});
