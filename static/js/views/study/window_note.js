// A quiet line above the composer when the next turn leaves older messages of the
// session out of what the model is sent (the course's history budget). The transcript
// itself stays whole, so the note only says what the model no longer sees.
import { h } from '../../ui.js';
import { t } from '../../i18n.js';
import { api } from '../../api.js';

export class WindowNote {
  constructor() {
    this.el = h('p.window-note', { hidden: true });
    this.asked = 0; // answers to an earlier question are dropped
  }

  // Asks the server about `sessionId` ('' hides the note). A failure hides it too:
  // the note is a courtesy, not worth an error.
  async refresh(sessionId) {
    const asked = ++this.asked;
    let omitted = 0;
    if (sessionId) {
      try {
        omitted = (await api.sessionWindow(sessionId)).omitted || 0;
      } catch {
        omitted = 0;
      }
    }
    if (asked !== this.asked) return;
    this.el.textContent = omitted > 0 ? t('study.windowNote', omitted) : '';
    this.el.hidden = !(omitted > 0);
  }
}
