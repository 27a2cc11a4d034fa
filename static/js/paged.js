// Long lists drawn a page at a time: the first page at once, each further one when the
// learner asks for it, so a history of thousands of items opens as fast as a short one.
import { h, busy, toast } from './ui.js';
import { t } from './i18n.js';

export const PAGE_SIZE = 50;

// A list element `selector` filled by `fetchPage(limit, offset)` (a promise of items with
// an `id`) through `render(item)`, with a "load more" button under it while another page
// may follow. Each request asks for one item more than a page: that one tells whether a
// further page exists and is drawn with it. An item that slid onto the next page, because
// a newer one came in meanwhile, is not drawn twice. Resolves { el, items } once the first
// page is drawn; rejects when the first page cannot be loaded. A later page that fails is
// reported with a toast, and its button stays for another try.
export async function pagedList(selector, fetchPage, render, pageSize = PAGE_SIZE) {
  const list = h(selector);
  const more = h('button.secondary.small.load-more', { type: 'button' }, t('common.loadMore'));
  const el = h('div.paged', list, more);
  const shown = new Set();
  let offset = 0;
  const load = async () => {
    const items = await fetchPage(pageSize + 1, offset);
    const page = items.slice(0, pageSize);
    offset += page.length;
    for (const item of page) {
      if (shown.has(item.id)) continue;
      shown.add(item.id);
      list.appendChild(render(item));
    }
    more.hidden = items.length <= pageSize;
    return page;
  };
  more.addEventListener('click', () => busy(more, async () => {
    try {
      await load();
    } catch (err) {
      toast(err.message, 'error');
    }
  }));
  const items = await load();
  return { el, items };
}
