// Opening a book in the reader. The reader listens for this event on window, so the
// pages that offer a book need not know how or where it is shown.
export function openReader(resourceId, page) {
  window.dispatchEvent(new CustomEvent('tessaro:open-reader', { detail: { resourceId, page } }));
}
