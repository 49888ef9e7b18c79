#!/usr/bin/env python3
"""Writes support/include/orlim/support/unicode_escapes.hpp, the table of code
points that a quoted text writes as \\u{hex}, from the Unicode data of Python's
unicodedata module.

    python3 tools/unicode_escapes.py HEADER          write the table to HEADER
    python3 tools/unicode_escapes.py --check HEADER  exit 0 if HEADER is what this
        script writes, 1 if it is not, 77 (skipped) if HEADER was generated from
        another Unicode version than this Python carries
"""

import re
import sys
import unicodedata

# Combining marks, which would attach to the quote or the character before them,
# and the code points that show nothing or nothing reliable: controls, format
# characters, surrogates, private use, unassigned code points (noncharacters
# included) and separators. The ASCII space is the one separator left as it is.
ESCAPED_CATEGORIES = {"Mn", "Mc", "Me", "Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
KEPT = {0x20}
PER_LINE = 4


def escaped_ranges():
    ranges = []
    for code_point in range(0x110000):
        if code_point in KEPT:
            continue
        if unicodedata.category(chr(code_point)) not in ESCAPED_CATEGORIES:
            continue
        if ranges and ranges[-1][1] == code_point - 1:
            ranges[-1][1] = code_point
        else:
            ranges.append([code_point, code_point])
    return ranges


def header():
    version = unicodedata.unidata_version
    ranges = escaped_ranges()
    cells = [f"{{0x{first:04X}, 0x{last:04X}}}," for first, last in ranges]
    width = max(len(cell) for cell in cells)
    lines = []
    for start in range(0, len(cells), PER_LINE):
        row = cells[start:start + PER_LINE]
        lines.append("    " + " ".join(cell.ljust(width) for cell in row).rstrip())
    table = "\n".join(lines)
    return f"""#pragma once
// Generated from Unicode {version} by tools/unicode_escapes.py; do not edit.
// Regenerate with
//   python3 tools/unicode_escapes.py support/include/orlim/support/unicode_escapes.hpp
// (the Unicode version is that of the Python which runs it); the test
// unicode-escapes-up-to-date compares this file with the script's output.

#include <cstdint>

namespace orlim::support::detail {{

struct CodePointRange {{
  std::uint32_t first;
  std::uint32_t last;
}};

// The code points that a quoted text writes as \\u{{hex}}, {len(ranges)} ranges: the
// general categories Mn, Mc, Me, Cc, Cf, Cs, Co, Cn (unassigned, noncharacters
// included), Zl, Zp, and Zs other than the space. Sorted, disjoint and merged.
// clang-format off
inline constexpr CodePointRange kEscapedRanges[] = {{
{table}
}};
// clang-format on

}}  // namespace orlim::support::detail
"""


def check(path):
    with open(path, encoding="utf-8") as file:
        committed = file.read()
    stated = re.search(r"Generated from Unicode (\S+) ", committed)
    if stated and stated.group(1) != unicodedata.unidata_version:
        print(f"{path} is from Unicode {stated.group(1)}, this Python carries "
              f"{unicodedata.unidata_version}: not compared")
        return 77
    if committed != header():
        print(f"{path} is out of date; regenerate it with: python3 {sys.argv[0]} {path}")
        return 1
    return 0


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--check":
        return check(arguments[1])
    if len(arguments) == 1:
        with open(arguments[0], "w", encoding="utf-8") as file:
            file.write(header())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
