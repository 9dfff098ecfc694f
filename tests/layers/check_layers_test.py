#!/usr/bin/env python3
"""The layers check on small planted trees: it must name each include that breaks the layers,
and pass a tree that keeps them."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402  (found beside this file)

# Each case: the files of a tree (path -> text) and the start of every finding expected,
# in order; no findings expected means the tree keeps its layers.
CASES = [
    ("includes that point down, to their own folder or to their layer's own folder",
     {"runtime/text.h": "",
      "runtime/text.cpp": '#include "runtime/text.h"\n',
      "platform/os.h": '#include "runtime/text.h"\n',
      "platform/posix/os_posix.cpp": '#include "platform/os.h"\n#include "os_posix.h"\n',
      "platform/posix/os_posix.h": "",
      "classlib/forms.h": '#include "platform/os.h"\n',
      "splash/splash.h": '#include "classlib/forms.h"\n',
      "launcher/job.cpp": '#include "splash/splash.h"\n#include "runtime/text.h"\n',
      "tests/support/wait.h": '#include "launcher/job.cpp"\n',
      "tests/portable/a_test.cpp": '#include "tests/support/wait.h"\n#include "gtest/gtest.h"\n',
      "fuzz/a_fuzzer.cpp": '#include "tests/support/wait.h"\n'},
     []),
    ("an include that points up a layer",
     {"runtime/text.h": "// helpers\n#include \"classlib/forms.h\"\n",
      "classlib/forms.h": ""},
     ["runtime/text.h:2: includes classlib/forms.h, which points up a layer"]),
    ("the OS layer including the class library",
     {"platform/win32/os_win32.cpp": '#include "classlib/forms.h"\n',
      "classlib/forms.h": '#include "platform/os.h"\n',
      "platform/os.h": ""},
     ["platform/win32/os_win32.cpp:1: includes classlib/forms.h, which points up a layer"]),
    ("a relative include is resolved from its own folder",
     {"platform/os.h": '#include "../launcher/main.h"\n',
      "launcher/main.h": ""},
     ["platform/os.h:1: includes launcher/main.h, which points up a layer"]),
    ("one backend including the other, both ways: sideways, and a circle",
     {"platform/posix/a.h": '#include "platform/win32/b.h"\n',
      "platform/win32/b.h": '#include "platform/posix/a.h"\n'},
     ["platform/posix/a.h:1: includes platform/win32/b.h, which points sideways",
      "platform/win32/b.h:1: includes platform/posix/a.h, which points sideways",
      "circle between folders: platform/posix/ -> platform/win32/ (platform/posix/a.h:1)"]),
    ("a layer's own folder including its subfolder",
     {"platform/os.h": '#include "platform/posix/os_posix.h"\n',
      "platform/posix/os_posix.h": ""},
     ["platform/os.h:1: includes platform/posix/os_posix.h, which points sideways"]),
    ("one test level including another",
     {"tests/posix_program/i.h": '#include "tests/posix_backend/support.h"\n',
      "tests/posix_backend/support.h": ""},
     ["tests/posix_program/i.h:1: includes tests/posix_backend/support.h, which points sideways"]),
    ("a folder that belongs to no layer",
     {"gadgets/g.cpp": '#include "runtime/text.h"\n', "runtime/text.h": ""},
     ["gadgets/g.cpp: its folder gadgets/ belongs to no layer"]),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                        out.write(text)
                findings, _ = check_layers.check(root)
                self.assertEqual(len(findings), len(expected), findings)
                for finding, start in zip(findings, expected):
                    self.assertTrue(finding.startswith(start), f"{finding!r} !~ {start!r}")

    def test_exit_code_and_graph(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "runtime"))
            os.makedirs(os.path.join(root, "classlib"))
            with open(os.path.join(root, "classlib", "forms.h"), "w", encoding="utf-8") as out:
                out.write('#include "runtime/text.h"\n')
            with open(os.path.join(root, "runtime", "text.h"), "w", encoding="utf-8") as out:
                out.write("")
            self.assertEqual(check_layers.main([root]), 0)
            with open(os.path.join(root, "runtime", "text.h"), "w", encoding="utf-8") as out:
                out.write('#include "classlib/forms.h"\n')
            self.assertEqual(check_layers.main([root, "--graph"]), 1)


if __name__ == "__main__":
    unittest.main()
