#!/usr/bin/env python3
"""The layering check against small trees made in a temporary folder."""

import importlib.util
import os
import tempfile
import unittest

spec = importlib.util.spec_from_file_location(
    "check_layering", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layering.py"))
layering = importlib.util.module_from_spec(spec)
spec.loader.exec_module(layering)

PROVIDERS = "blueprint-library/pkg/blueprint/repository"

# A clean tree: each module includes only what is below it and lists it in DEPS.
CLEAN = {
    "platform/errors/module.cmake": "qz_module()\n",
    "platform/errors/errors.h": "#pragma once\n",
    "platform/fs/module.cmake": "qz_module(DEPS qz_platform_errors TEST_DEPS qz_tests_kit)\n",
    "platform/fs/fs.h": '#pragma once\n#include "platform/errors/errors.h"\n',
    "platform/fs/fs.cpp": '#include "platform/fs/fs.h"\n#include <string>\n',
    "platform/fs/fs_test.cpp": '#include "platform/fs/fs.h"\n#include "tests/kit/run.h"\n',
    "yaml/module.cmake": "qz_module(DEPS qz_platform_errors)\n",
    "yaml/yaml.h": '#pragma once\n#include "platform/errors/errors.h"\n',
    "pkg/qz/module.cmake": "qz_module(DEPS qz_yaml qz_platform_fs)\n",
    "pkg/qz/context.h": '#pragma once\n#include "yaml/yaml.h"\n',
    "pkg/qz/context.cpp": '#include "pkg/qz/context.h"\n#include "platform/fs/fs.h"\n',
    "tests/kit/module.cmake": "qz_module()\n",
    "tests/kit/run.h": '#pragma once\n#include "pkg/qz/context.h"\n',
    PROVIDERS + "/module.cmake": "qz_module()\n",
    PROVIDERS + "/repo.h": "#pragma once\n",
    PROVIDERS + "/hosted/module.cmake": "qz_module(DEPS qz_blueprint_library_pkg_blueprint_repository)\n",
    PROVIDERS + "/hosted/api_client.h": '#pragma once\n#include "' + PROVIDERS + '/repo.h"\n',
    PROVIDERS + "/github/module.cmake": "qz_module(DEPS qz_blueprint_library_pkg_blueprint_repository_hosted)\n",
    PROVIDERS + "/github/github_repo.h": '#pragma once\n#include "' + PROVIDERS + '/hosted/api_client.h"\n',
    PROVIDERS + "/gitlab/module.cmake": "qz_module(DEPS qz_blueprint_library_pkg_blueprint_repository_hosted)\n",
    PROVIDERS + "/gitlab/gitlab_repo.h": '#pragma once\n#include "' + PROVIDERS + '/hosted/api_client.h"\n',
}


def findings(changes):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**CLEAN, **changes}.items():
            if text is None:
                continue
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return layering.check(root)


class LayeringTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual([], findings({}))

    def test_wrong_way_include(self):
        got = findings({"platform/fs/fs.cpp": '#include "platform/fs/fs.h"\n#include "pkg/qz/context.h"\n'})
        self.assertIn("platform/fs/fs.cpp: includes pkg/qz/context.h, which is above it (basic platform <- pkg)", got)

    def test_basic_platform_may_not_read_yaml(self):
        got = findings({"platform/fs/fs.h": '#pragma once\n#include "yaml/yaml.h"\n'})
        self.assertIn("platform/fs/fs.h: includes yaml/yaml.h, which is above it (basic platform <- yaml)", got)

    def test_only_tests_include_tests(self):
        got = findings({"pkg/qz/context.cpp": '#include "pkg/qz/context.h"\n#include "tests/kit/run.h"\n'})
        self.assertIn("pkg/qz/context.cpp: production file includes test code tests/kit/run.h", got)

    def test_sideways_provider_include(self):
        got = findings({PROVIDERS + "/gitlab/gitlab_repo.h": '#include "' + PROVIDERS + '/github/github_repo.h"\n'})
        self.assertTrue(any("repository provider gitlab includes provider github's" in f for f in got), got)

    def test_cycle_between_units(self):
        got = findings({
            "pkg/qz/context.cpp": '#include "pkg/qz/context.h"\n#include "pkg/qz/document.h"\n'
                                  '#include "platform/fs/fs.h"\n',
            "pkg/qz/document.h": '#pragma once\n',
            "pkg/qz/document.cpp": '#include "pkg/qz/document.h"\n#include "pkg/qz/context.h"\n',
        })
        self.assertIn("include cycle: pkg/qz/context -> pkg/qz/document -> pkg/qz/context", got)

    def test_cycle_through_a_header_without_a_unit(self):
        # The header declares what two units define and call of each other, so no
        # include points from one unit to the other.
        planted = {
            "pkg/qz/steps.h": "#pragma once\nnamespace qz {\nvoid collect(int n);\nvoid runAll();\n}\n",
            "pkg/qz/context.cpp": '#include "pkg/qz/context.h"\n#include "pkg/qz/steps.h"\n'
                                  '#include "platform/fs/fs.h"\n'
                                  "namespace qz {\nvoid collect(int n) {\n  if (n > 0) runAll();\n}\n}\n",
            "pkg/qz/document.h": "#pragma once\n",
            "pkg/qz/document.cpp": '#include "pkg/qz/document.h"\n#include "pkg/qz/steps.h"\n'
                                   "namespace qz {\nvoid runAll() { collect(0); }\n}\n",
        }
        self.assertIn("include cycle: pkg/qz/context -> pkg/qz/document -> pkg/qz/context", findings(planted))
        # The same name defined in another namespace is another function.
        planted["pkg/qz/document.cpp"] = ('#include "pkg/qz/document.h"\n#include "pkg/qz/steps.h"\n'
                                          "namespace other {\nvoid runAll() { qz::collect(0); }\n}\n")
        self.assertEqual([], findings(planted))

    def test_deps_disagreeing_with_includes(self):
        got = findings({"pkg/qz/module.cmake": "qz_module(DEPS qz_yaml qz_platform_errors)\n"})
        self.assertEqual([
            "pkg/qz/module.cmake: DEPS lacks qz_platform_fs, whose headers the module includes",
            "pkg/qz/module.cmake: DEPS lists qz_platform_errors, which the module never includes",
        ], got)

    def test_test_deps_cover_test_includes(self):
        got = findings({"platform/fs/module.cmake": "qz_module(DEPS qz_platform_errors)\n"})
        self.assertEqual(["platform/fs/module.cmake: TEST_DEPS lacks qz_tests_kit, whose headers the tests include"],
                         got)


if __name__ == "__main__":
    unittest.main()
