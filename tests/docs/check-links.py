#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that every relative link and picture in README.md and docs/*.md leads somewhere: the file
exists inside the repository, and a #anchor names a heading of the target as GitHub makes anchors
from headings (or an id= or name= in it). Names each broken link as FILE:LINE: TARGET: why, and
exits 1 when there is one.

Usage: check-links.py ROOT"""

import glob
import os
import re
import sys
from urllib.parse import unquote

FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
INLINE = re.compile(r'!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)'
                    r'(?:\s+(?:"[^"]*"|\'[^\']*\'|\([^)]*\)))?\s*\)')
REFERENCE = re.compile(r'^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)')
HTML = re.compile(r'<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*("[^"]*"|\'[^\']*\')', re.IGNORECASE)
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')
HEADING = re.compile(r'^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$')
SETEXT = re.compile(r'^ {0,3}(=+|-+)[ \t]*$')
EXPLICIT = re.compile(r'\b(?:id|name)\s*=\s*["\']([^"\']+)["\']', re.IGNORECASE)


def prose_lines(text):
    """(line number, line, line with its code spans blanked out) of the text outside fenced code."""
    fence = None
    for number, line in enumerate(text.split('\n'), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, line, re.sub(r'(`+)(?:(?!\1).)+?\1', lambda m: ' ' * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor for a heading: its text as rendered, lower case, without punctuation but
    hyphens and underscores, each space a hyphen."""
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', heading)  # links and pictures: their text
    text = re.sub(r'<[^>]+>', '', text)  # inline HTML
    text = text.replace('`', '')
    text = re.sub(r'(?<![\w])_+([^_].*?)_+(?![\w])', r'\1', text)  # _emphasis_, not snake_case
    text = text.strip().lower()
    text = ''.join(c for c in text if c.isalnum() or c in '-_ ')
    return text.replace(' ', '-')


def anchors(path):
    """Every anchor a link into the file may name."""
    text = open(path, encoding='utf-8', errors='replace').read()
    if not path.endswith('.md'):
        return set(EXPLICIT.findall(text))
    found, seen = set(), {}
    previous = ''
    for _, line, prose in prose_lines(text):
        title = None
        match = HEADING.match(line)
        if match:
            title = match.group(2) or ''
        elif SETEXT.match(line) and previous.strip() and not HEADING.match(previous):
            title = previous.strip()
        if title is not None:
            base = slug(title)
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f'{base}-{count}')
        found.update(EXPLICIT.findall(prose))
        previous = line
    return found


def targets(line):
    for pattern in (INLINE, REFERENCE, HTML):
        for match in pattern.finditer(line):
            target = match.group(1)
            if target[:1] in '<"\'' and len(target) >= 2:
                target = target[1:-1]
            yield target


def check(root):
    root = os.path.realpath(root)
    files = [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
    broken = []
    cache = {}
    if not os.path.isfile(files[0]):
        return [f'{root}: no README.md: not the root of a repository']
    for source in files:
        here = os.path.relpath(source, root)
        for number, _, prose in prose_lines(open(source, encoding='utf-8').read()):
            for target in targets(prose):
                if not target or SCHEME.match(target) or target.startswith('//'):
                    continue
                path, _, anchor = target.partition('#')
                where = os.path.realpath(os.path.join(os.path.dirname(source), unquote(path))) if path else source

                def fail(why):
                    broken.append(f'{here}:{number}: {target}: {why}')
                if where != root and not where.startswith(root + os.sep):
                    fail('outside the repository')
                elif not os.path.exists(where):
                    fail('no such file')
                elif anchor:
                    if os.path.isdir(where):
                        fail('an anchor into a folder')
                        continue
                    if where not in cache:
                        cache[where] = anchors(where)
                    if unquote(anchor) not in cache[where]:
                        fail(f'no heading or id "{anchor}" in {os.path.relpath(where, root)}')
    return broken


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f'{len(problems)} broken link(s)', file=sys.stderr)
        sys.exit(1)
    print('every link resolves')
