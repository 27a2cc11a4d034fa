// The composer: the message box and the buttons that start, send and stop a turn.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';

export class Composer {
  // `busy()` says whether a turn runs; a message typed meanwhile stays in the box.
  constructor({ busy, onSend, onStart, onStop }) {
    this.input = h('textarea#study-input', { rows: '2', placeholder: t('study.placeholder'), 'aria-label': t('study.placeholder') });
    this.sendBtn = h('button.send', { type: 'submit' }, t('study.send'));
    this.startBtn = h('button.secondary.start', { type: 'button', onclick: onStart }, t('study.start'));
    this.stopBtn = h('button.danger.stop', { type: 'button', hidden: true, onclick: onStop }, t('study.stop'));
    this.el = h('form.composer', this.input, h('div.composer-actions', this.startBtn, this.stopBtn, this.sendBtn));
    this.el.addEventListener('submit', (e) => {
      e.preventDefault();
      const text = this.input.value.trim();
      if (!text || busy()) return;
      this.input.value = '';
      onSend(text);
    });
    // Enter sends, Shift+Enter breaks the line; Enter that ends an IME composition
    // only confirms the characters.
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        this.el.requestSubmit();
      }
    });
  }

  setBusy(on) {
    this.sendBtn.disabled = on;
    this.startBtn.disabled = on;
    this.stopBtn.hidden = !on;
  }

  // Start asks for an opening turn with no message; it is offered only where one
  // begins something (StudyState.startsWithOpening).
  showStart(on) {
    this.startBtn.hidden = !on;
  }

  focus() {
    this.input.focus();
  }
}
