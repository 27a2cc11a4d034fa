// 重新回答: a new answer to the learner's last message, offered on the last answer.
// The server replaces every tutor message stored after that learner message, so the
// page takes away the same bubbles.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';

// The tutor bubbles after the last learner bubble; none when there is no learner
// message to answer.
export function answersToReplace(log) {
  const msgs = [...log.querySelectorAll('.msg')];
  let last = msgs.length - 1;
  while (last >= 0 && !msgs[last].classList.contains('user')) last--;
  return last < 0 ? [] : msgs.slice(last + 1).filter((m) => m.classList.contains('tutor'));
}

// Puts the one 重新回答 button on the last answer when it follows a learner message.
export function offerRegenerate(log, onClick) {
  withdrawRegenerate(log);
  const last = answersToReplace(log).pop();
  // A cut answer's explanation offers it already, in words.
  if (!last || last.querySelector('.error-explained [data-action="regenerate"]')) return;
  last.querySelector('.who').appendChild(h('button.regenerate.small.secondary', {
    type: 'button',
    title: t('study.regenerateHint'),
    onclick: onClick,
  }, t('study.regenerate')));
}

// Takes the button away, while a turn runs.
export function withdrawRegenerate(log) {
  for (const b of log.querySelectorAll('button.regenerate')) b.remove();
}
