#!/usr/bin/env python3
"""Makes the launcher's five font files from Debian's freely licensed fonts.

  make_fonts.py LOMA_REGULAR LOMA_BOLD CJK_REGULAR_TTC CJK_BOLD_TTC OUTPUT_FOLDER

The Loma faces are taken as they are; the CJK faces are the "Noto Sans CJK SC" members of
the collections, written out as single fonts. Each file is written to a temporary name and
renamed into place, so an interrupted build never leaves half a font behind.
"""
import os
import sys

from fontTools.ttLib import TTCollection, TTFont

CJK_FAMILY = "Noto Sans CJK SC"


def family_of(font):
    return font["name"].getDebugName(1) or ""


def write_atomically(font, path):
    temporary = path + ".part"
    font.save(temporary)
    with open(temporary, "rb") as f:
        os.fsync(f.fileno())
    os.replace(temporary, path)


def collection_member(path, family):
    collection = TTCollection(path, lazy=True)
    for font in collection.fonts:
        if family_of(font) == family:
            return font
    sys.exit(f"make_fonts: no face of family '{family}' in {path}")


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    loma_regular, loma_bold, cjk_regular, cjk_bold, output = argv[1:]
    os.makedirs(output, exist_ok=True)
    targets = [
        (TTFont(loma_regular, lazy=True), "LomaN.ttf"),
        (TTFont(loma_bold, lazy=True), "LomaB.ttf"),
        (collection_member(cjk_regular, CJK_FAMILY), "SourceHanSansCNRegular.ttf"),
        (collection_member(cjk_bold, CJK_FAMILY), "SourceHanSansCNBold.ttf"),
        (collection_member(cjk_regular, CJK_FAMILY), "NotoSansHans-Regular.ttf"),
    ]
    for font, name in targets:
        write_atomically(font, os.path.join(output, name))


if __name__ == "__main__":
    main(sys.argv)
