"""The README's recipes, for the tests that run them as written: the indented code blocks of a
section, each as its text without the indent."""

import os
import re

README = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", "."), "README.md")


def read_readme():
    with open(README, encoding="utf-8") as handle:
        return handle.read()


def section(text, heading):
    """The lines below heading up to the next heading of the same or a higher level."""
    level = heading.split(" ", 1)[0]
    lines = text.split("\n")
    start = lines.index(heading) + 1
    for end in range(start, len(lines)):
        if re.match(r"#{1,%d} " % len(level), lines[end]):
            return lines[start:end]
    return lines[start:]


def code_blocks(lines):
    """The indented code blocks of markdown lines, each as its text without the indent."""
    blocks, current = [], None
    for index, line in enumerate(lines):
        if line.startswith("    "):
            current = current if current is not None else []
            current.append(line[4:])
        elif not line.strip() and current is not None:
            following = next((rest for rest in lines[index + 1:] if rest.strip()), "")
            if following.startswith("    "):
                current.append("")
            else:
                blocks.append("\n".join(current))
                current = None
        elif current is not None:
            blocks.append("\n".join(current))
            current = None
    if current is not None:
        blocks.append("\n".join(current))
    return blocks


def section_blocks(heading):
    """The code blocks of the README's section under heading."""
    return code_blocks(section(read_readme(), heading))
