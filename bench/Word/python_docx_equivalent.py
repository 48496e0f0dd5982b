"""The closest python-docx equivalent of one Word rewrite pass, timed from open to save.

Iterates every w:p at any depth with its text, replaces the direct runs of the paragraphs
that pass a simple protection test with one new run, and saves. Prints the seconds taken.
"""
import sys
import time

import docx
from docx.oxml.ns import qn
from docx.text.paragraph import Paragraph

PROTECTED = {qn(name) for name in ("w:hyperlink", "w:fldChar", "w:instrText", "w:drawing", "w:bookmarkStart")}


def rewritable(p, text):
    if len(text.strip()) < 8:
        return False
    if any(a.tag == qn("w:tc") for a in p.iterancestors()):
        return False
    style = p.find(qn("w:pPr") + "/" + qn("w:pStyle"))
    if style is not None and style.get(qn("w:val"), "").lower().startswith("heading"):
        return False
    return not any(e.tag in PROTECTED for e in p.iter())


def main(source, target):
    start = time.perf_counter()
    document = docx.Document(source)
    for p in list(document.element.body.iter(qn("w:p"))):
        paragraph = Paragraph(p, document)
        text = paragraph.text
        if not rewritable(p, text):
            continue
        for run in p.findall(qn("w:r")):
            p.remove(run)
        paragraph.add_run(text + " indeed")
    document.save(target)
    print(f"{time.perf_counter() - start:.6f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
