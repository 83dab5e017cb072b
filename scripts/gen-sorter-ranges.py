#!/usr/bin/env python3
"""Regenerates the letter and decimal-digit range tables of yaml/sorter.cpp.

The map-key order tells letters (Unicode category L*) and decimal digits
(category Nd) from other characters without locale functions, so the tables are
committed source. Run it after a Python upgrade brings newer Unicode data:

    scripts/gen-sorter-ranges.py            # rewrites the block in yaml/sorter.cpp
    scripts/gen-sorter-ranges.py --print    # prints the block only
"""
import pathlib
import sys
import unicodedata

BEGIN = "// BEGIN GENERATED RANGES"
END = "// END GENERATED RANGES"


def ranges(pred):
    out = []
    start = None
    for cp in range(0x110000):
        if pred(chr(cp)):
            if start is None:
                start = cp
        elif start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    return out


def table(name, rs):
    lines = [f"constexpr CodeRange {name}[] = {{"]
    row = []
    for lo, hi in rs:
        row.append(f"{{0x{lo:X}, 0x{hi:X}}},")
        if len(row) == 5:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return lines


def block():
    letters = ranges(lambda c: unicodedata.category(c).startswith("L"))
    digits = ranges(lambda c: unicodedata.category(c) == "Nd")
    lines = [BEGIN, f"// Unicode {unicodedata.unidata_version}, made by scripts/gen-sorter-ranges.py"]
    lines += table("kLetterRanges", letters)
    lines += table("kDigitRanges", digits)
    lines.append(END)
    return "\n".join(lines) + "\n"


def main():
    text = block()
    if "--print" in sys.argv[1:]:
        sys.stdout.write(text)
        return
    path = pathlib.Path(__file__).resolve().parent.parent / "yaml" / "sorter.cpp"
    src = path.read_text()
    head, rest = src.split(BEGIN, 1)
    _, tail = rest.split(END + "\n", 1)
    path.write_text(head + text + tail)


if __name__ == "__main__":
    main()
