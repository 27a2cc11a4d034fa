// Answers whose stream ended before the answer did (the learner stopped it, or the
// service broke off), as the server recorded them: a reopened transcript says so
// instead of passing the part for the whole.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';

// Marks the bubbles of a stored transcript: `bubbles` maps a message's index in the
// session to its bubble, `entries` are the server's marks of those messages (a page's
// `stopped`).
export function markStopped(bubbles, entries) {
  for (const e of entries) {
    const bubble = bubbles.get(e.index);
    if (!bubble || bubble.querySelector('.stopped-mark')) continue;
    const why = e.reason === 'cut' ? t('study.stoppedCut') : t('study.stoppedLeft');
    bubble.classList.add('stopped');
    // Beside the name, before the buttons, whenever these were added.
    const who = bubble.querySelector('.who');
    who.insertBefore(h('span.stopped-mark', { title: why }, t('study.stoppedMark')), who.querySelector('button'));
  }
}
