#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""check-links.py against a small repository of its own (tests/docs/broken/): every kind of broken
link named once with its line, and nothing that leads somewhere, nor what sits in code."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, 'check-links.py')


def run(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


class CheckLinks(unittest.TestCase):
    def test_names_each_broken_link_and_no_other(self):
        result = run(os.path.join(HERE, 'broken'))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            'README.md:23: docs/nothing.md: no such file',
            'README.md:24: docs/nothing.png: no such file',
            'README.md:25: docs/guide.md#no-such-heading: no heading or id "no-such-heading" in docs/guide.md',
            'README.md:25: #set-up-two-commands-2: no heading or id "set-up-two-commands-2" in README.md',
            'README.md:26: docs/missing.png: no such file',
            'README.md:27: ../outside.md: outside the repository',
            'README.md:29: docs/also-missing.md: no such file',
            'docs/guide.md:9: ../README.md#nowhere: no heading or id "nowhere" in README.md',
        ])
        self.assertIn('8 broken link(s)', result.stderr)

    def test_a_folder_without_readme_is_refused(self):
        # Else a wrong root would have nothing to check, and pass.
        result = run(os.path.join(HERE, 'broken', 'docs'))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn('no README.md', result.stdout)

if __name__ == '__main__':
    unittest.main()
