// A small PDF written at test time: pages of Helvetica text (ASCII) and, when given,
// the catalogue's /PageLabels as PDF object text, with a correct cross-reference table.

const esc = (s) => s.replace(/[()\\]/g, (c) => `\\${c}`);

// `pages`: one text per page, "\n" between lines. `labels`: e.g.
// "<< /Nums [0 << /S /r >> 4 << /S /D >>] >>" or "" for none.
export function buildPdf(pages, labels = '') {
  const objs = [];
  const add = (body) => objs.push(body); // the new length is the object's number
  const catalog = add(null);
  const tree = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = pages.map((text) => {
    const ops = `BT /F1 12 Tf 15 TL 60 740 Td ${text.split('\n').map((l) => `(${esc(l)}) Tj T*`).join(' ')} ET`;
    const content = add(`<< /Length ${Buffer.byteLength(ops, 'latin1')} >>\nstream\n${ops}\nendstream`);
    return add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`);
  });
  objs[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${labels ? ` /PageLabels ${labels}` : ''} >>`;
  let out = '%PDF-1.4\n';
  const offsets = objs.map((body, i) => {
    const at = Buffer.byteLength(out, 'latin1');
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}
