#!/usr/bin/env python3
"""Checks that every relative link in README.md and doc/*.md points to a
file or folder of the checkout, and that a link to a heading of a Markdown
page (page.md#heading, or #heading within the page) names a heading that
page has, by the anchor GitHub gives it. Links with a scheme (https:,
mailto:) are left alone: nothing here goes to the network.

Usage: scripts/ci/check-links.py [FILE.md...]   (default README.md doc/*.md)
Prints each broken link with its file and line, and exits 1 if there is one."""

import glob
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1", re.S)
MARKDOWN_LINK = re.compile(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_LINK = re.compile(r"\b(?:src|href)=\"([^\"]+)\"")
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """The page's lines with fenced code blocks blanked, so that line numbers
    stay right and nothing in code counts as a link or a heading."""
    lines, fenced = [], None
    for line in text.split("\n"):
        match = FENCE.match(line)
        if fenced is None and match:
            fenced = match.group(1)
            lines.append("")
        elif fenced is not None:
            if line.strip().startswith(fenced):
                fenced = None
            lines.append("")
        else:
            lines.append(line)
    return lines


def anchor(heading):
    """GitHub's anchor for a heading: its text without markup, lower case,
    punctuation dropped, spaces made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors_of(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as page:
            found, seen = set(), {}
            for line in prose_lines(page.read()):
                match = HEADING.match(line)
                if not match:
                    continue
                slug = anchor(match.group(1))
                # A repeated heading gets -1, -2, ... as on GitHub.
                count = seen.get(slug, 0)
                seen[slug] = count + 1
                found.add(slug if count == 0 else "%s-%d" % (slug, count))
            cache[path] = found
    return cache[path]


def links_of(path):
    """(line number, target) of every link on the page."""
    with open(path, encoding="utf-8") as page:
        text = "\n".join(prose_lines(page.read()))
    # Code spans are blanked to spaces, keeping line breaks, so that the
    # line numbers stay right and link text spread over two lines is read.
    text = CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    found = [(text.count("\n", 0, match.start()) + 1, match.group(1))
             for pattern in (MARKDOWN_LINK, HTML_LINK) for match in pattern.finditer(text)]
    return sorted(found)


def problem(page, target):
    """Why TARGET, linked from PAGE, is broken, or None."""
    if SCHEME.match(target):
        return None
    path, _, fragment = target.partition("#")
    resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
    if not os.path.exists(resolved):
        return "no such file: " + os.path.relpath(resolved, ROOT)
    if fragment and resolved.endswith(".md") and fragment not in anchors_of(resolved):
        return "%s has no heading whose anchor is #%s" % (os.path.relpath(resolved, ROOT), fragment)
    return None


def main():
    pages = sys.argv[1:] or [os.path.join(ROOT, "README.md")] + sorted(
        glob.glob(os.path.join(ROOT, "doc", "*.md")))
    broken = checked = 0
    for page in pages:
        page = os.path.abspath(page)
        for line, target in links_of(page):
            checked += 1
            why = problem(page, target)
            if why:
                broken += 1
                print("%s:%d: broken link %s (%s)" % (os.path.relpath(page, ROOT), line, target, why))
    print("check-links: %d links in %d pages, %d broken" % (checked, len(pages), broken))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
