// The books of a course: name, pages, chunks and date of each, with opening in the
// reader and deletion after a confirmation.
import { h, mount, toast, confirmDialog, busy } from '../ui.js';
import { t } from '../i18n.js';
import { api } from '../api.js';
import { openReader, bookRemoved, bookChanged } from '../reader_link.js';

// Draws `books` (the resources list) into `box`; `onChanged` runs after a deletion or a
// change of chapters.
export function showBooks(box, books, ctx, onChanged) {
  if (!books.length) {
    mount(box, h('p.empty', t('res.noBooks')));
    return;
  }
  mount(box, h('ul.book-list', books.map((b) => bookRow(b, ctx, onChanged))));
}

function bookRow(book, ctx, onChanged) {
  const facts = [
    book.pages != null ? t('res.pages', book.pages) : null,
    t('res.chunks', book.chunk_count ?? 0),
  ].filter(Boolean);
  const del = h('button.small.danger', {
    type: 'button',
    'aria-label': t('res.deleteLabel', book.filename),
    onclick: async () => {
      if (!(await confirmDialog(t('res.confirmDeleteBook', book.filename), t('res.deleteBook'), t('common.cancel')))) return;
      await busy(del, async () => {
        try {
          await api.deleteResource(ctx.cid, book.id);
          bookRemoved(book.id);
          toast(t('res.bookDeleted', book.filename), 'ok');
          await onChanged();
        } catch (err) {
          toast(err.message, 'error');
        }
      });
    },
  }, t('common.delete'));
  // Only a stored PDF has an outline to read chapters from.
  const rechapter = book.has_original && book.rtype === 'pdf' ? h('button.small.secondary.rechapter', {
    type: 'button',
    'aria-label': t('res.rechapterLabel', book.filename),
    onclick: async () => {
      if (!(await confirmDialog(t('res.confirmRechapter', book.filename), t('res.rechapterGo'), t('common.cancel')))) return;
      await busy(rechapter, async () => {
        try {
          const r = await api.rechapter(book.id);
          bookChanged(book.id);
          toast(t('res.rechaptered', book.filename, r.changed, r.chunks), 'ok');
          if (r.changed) await onChanged();
        } catch (err) {
          toast(err.message, 'error');
        }
      });
    },
  }, t('res.rechapter')) : null;
  const added = String(book.added_at || '');
  return h('li.book', { dataset: { id: book.id } },
    h('div.book-main',
      h('span.name', { title: book.filename }, book.filename),
      h('span.meta',
        h('span.type', String(book.rtype || '').toUpperCase()),
        facts.map((f) => h('span', f)),
        h('time', { datetime: added, title: added }, added.slice(0, 10)),
        book.has_original ? null : h('span.no-original', { title: t('res.noOriginalHint') }, t('res.noOriginal')))),
    h('div.actions',
      h('button.small.secondary', {
        type: 'button',
        'aria-label': t('res.openLabel', book.filename),
        onclick: () => openReader(book.id, null),
      }, t('res.open')),
      rechapter,
      del));
}
