"""Text of every page with pypdf, as a Python tutor would read a textbook."""
import sys

from pypdf import PdfReader

reader = PdfReader(sys.argv[1])
total = 0
for page in reader.pages:
    total += len(page.extract_text() or "")
print(f"pages={len(reader.pages)} chars={total}")
