// How a session is named on the page: the learner's own title, else the first line of
// their first message, else the stored title. The stored title stays what the server
// keeps, so the session detail and the Markdown export read as they always did.
import { h } from '../ui.js';
import { t, has } from '../i18n.js';
import { api } from '../api.js';
import { safeFileName } from '../save.js';

const DEFAULT_CHARS = 40;

// The display names of a course's sessions; missing entries fall back as above.
export async function loadTitles(cid) {
  try {
    const r = await api.sessionTitles(cid);
    return { titles: r.titles || {}, firstLines: r.first_lines || {} };
  } catch {
    return { titles: {}, firstLines: {} };  // the stored titles still name every session
  }
}

export function displayTitle(names, s) {
  if (names.titles[s.id]) return names.titles[s.id];
  const line = [...(names.firstLines[s.id] || '')];
  if (line.length) return line.length > DEFAULT_CHARS ? `${line.slice(0, DEFAULT_CHARS).join('')}…` : line.join('');
  return s.title || t('history.untitled');
}

// The facts under a title: chapter, mode, time.
export function sessionFacts(s, time = s.updated_at) {
  return [s.chapter, has(`mode.${s.mode}`) ? t(`mode.${s.mode}`) : s.mode, time].filter(Boolean).join(' · ');
}

// "<course>-<YYYY-MM-DD>-<title>.md", safe as a file name; the session id when nothing is left.
export function exportFileName(courseName, s, title) {
  const date = String(s.created_at || '').slice(0, 10);
  return `${safeFileName([courseName, date, title].filter(Boolean).join('-'), s.id)}.md`;
}

// The title as a heading with a pencil; the pencil turns it into a field where Enter
// saves (through `save(text)`, which resolves the stored title) and Escape cancels.
export function editableTitle(text, save) {
  const heading = h('h2#tr-title.session-title', text);
  const pencil = h('button.icon.rename', { type: 'button', title: t('history.rename'), 'aria-label': t('history.rename') }, '✎');
  const box = h('div.title-edit', heading, pencil);
  pencil.addEventListener('click', () => {
    const input = h('input.title-input', { type: 'text', value: heading.textContent, maxlength: '100', 'aria-label': t('history.rename') });
    const error = h('p.form-error', { role: 'alert' });
    const done = () => box.replaceChildren(heading, pencil);
    let saving = false;
    input.addEventListener('keydown', async (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        done();
        pencil.focus();
      } else if (e.key === 'Enter' && !e.isComposing && !saving) {
        e.preventDefault();
        if (!input.value.trim()) {
          error.textContent = t('history.titleRequired');
          return;
        }
        saving = true;
        try {
          heading.textContent = await save(input.value);
          done();
          pencil.focus();
        } catch (err) {
          error.textContent = err.message;
        } finally {
          saving = false;
        }
      }
    });
    box.replaceChildren(input, error);
    input.focus();
    input.select();
  });
  return box;
}
