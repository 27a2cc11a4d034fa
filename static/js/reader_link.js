// Opening a book in the reader. The reader listens for this event on window, so the
// pages that offer a book need not know how or where it is shown.
// `page` null opens the page the learner last read in that book. Options: `find`, an
// excerpt to highlight; `chunkId`, the chunk to show for a book read as text;
// `fromCite`, set by a citation's click so the reader can time it.
export function openReader(resourceId, page, { find = null, chunkId = null, fromCite = false } = {}) {
  window.dispatchEvent(new CustomEvent('tessaro:open-reader', {
    detail: { resourceId, page, find, chunkId, fromCite },
  }));
}

// A book's chapters changed: a reader showing it reads its outline again.
export function bookChanged(resourceId) {
  window.dispatchEvent(new CustomEvent('tessaro:book-changed', { detail: { resourceId } }));
}

// A book was deleted: a reader showing it closes.
export function bookRemoved(resourceId) {
  window.dispatchEvent(new CustomEvent('tessaro:book-removed', { detail: { resourceId } }));
}
