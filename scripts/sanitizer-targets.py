#!/usr/bin/env python3
"""Reads `ctest --show-only=json-v1` on stdin and prints, one a line, the build targets those tests need:
every target whose built file a test's command, arguments or environment names, and the test programs
that are not built yet (ctest then shows no command, or a discovery placeholder NAME_NOT_BUILT). Argument: the build folder,
configured with the CMake file API's codemodel query."""
import json
import os
import re
import sys


def artifacts(build_dir):
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index)) as f:
        codemodel = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply, codemodel)) as f:
        model = json.load(f)
    found = {}
    for configuration in model["configurations"]:
        for ref in configuration["targets"]:
            with open(os.path.join(reply, ref["jsonFile"])) as f:
                target = json.load(f)
            for artifact in target.get("artifacts", []):
                path = artifact["path"]
                if not os.path.isabs(path):
                    path = os.path.join(os.path.abspath(build_dir), path)
                found[os.path.normpath(path)] = target["name"]
    return found


def main():
    build_dir = sys.argv[1]
    tests = json.load(sys.stdin)["tests"]
    text = json.dumps(tests)
    known = artifacts(build_dir)
    names = set(known.values())
    wanted = set()
    for path, target in known.items():
        # A path counts when it stands whole: not as the beginning of a longer name.
        if re.search(re.escape(path) + r"(?![\w.+-])", text):
            wanted.add(target)
    for test in tests:
        # A test program not built yet has no command: the test (or its discovery placeholder) is
        # named after its target.
        name = test["name"]
        if name.endswith("_NOT_BUILT"):
            name = name[: -len("_NOT_BUILT")]
        if "command" not in test and name in names:
            wanted.add(name)
    print("\n".join(sorted(wanted)))


main()
