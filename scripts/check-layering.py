#!/usr/bin/env python3
"""Reads every #include of the tree and fails on what breaks the one-way layering.

  1. An include that points up the layers: basic platform <- yaml <- YAML-reading
     platform layers <- blueprint-library <- pkg <- cmd. Only tests include tests/;
     one repository provider never includes another (shared code lives in
     repository/hosted/ or repository/ itself).
  2. An include cycle between units (a .h and its .cpp count as one unit, so that a
     .cpp calling back into a header that includes its own is a cycle too). A header
     with no .cpp of its own hides the units behind it: a unit that calls a function
     such a header declares depends on the unit that defines it, the name resolved
     in its namespace as C++ would (unqualified from the enclosing namespaces, or
     qualified, or through a using-directive).
  3. A module whose DEPS disagree with its includes: a qz_* target missing for a
     module its library sources include, or listed without being included.
     Test sources must find what they include in DEPS or TEST_DEPS.

Usage: scripts/check-layering.py [--fix-deps] [ROOT]
  Exit status 1 and one line per finding. With --fix-deps, each qz_module call is
  first rewritten so that its qz_* DEPS are exactly the modules its library sources
  include (other targets kept) and its TEST_DEPS cover what its tests include.
"""

import os
import re
import sys
from collections import defaultdict

# Platform layers that read YAML; every other platform module is basic and must not.
YAML_PLATFORM = {"platform/config", "platform/tmpl", "platform/yamljson"}
SOURCE_ROOTS = ("platform", "yaml", "blueprint-library", "pkg", "cmd", "tests", "bench")
SOURCE_EXT = (".h", ".cpp", ".inc")
PROVIDERS_DIR = "blueprint-library/pkg/blueprint/repository"
SHARED_REPOSITORY_MODULES = {"hosted"}
# A zip repository serves its unpacked archive through a local repository.
PROVIDER_USES = {("zip", "local")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QZ_MODULE = re.compile(r"qz_module\((.*?)\)", re.S)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def source_files(root):
    for top in SOURCE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(folder, name), root)


def module_folders(root):
    found = set()
    for top in SOURCE_ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            if "module.cmake" in files:
                found.add(os.path.relpath(folder, root))
    return found


def module_of(path, modules):
    folder = os.path.dirname(path)
    while folder:
        if folder in modules:
            return folder
        folder = os.path.dirname(folder)
    return None


def target_name(module):
    return "qz_" + re.sub(r"[/-]", "_", module)


def is_test(path):
    return path.startswith("tests/") or path.endswith("_test.cpp")


def layer(path):
    """The layer of a production file: 0 basic platform, 1 yaml, 2 YAML-reading
    platform, 3 blueprint library, 4 pkg, 5 cmd; None for tests and benchmarks."""
    top = path.split("/")[0]
    if top == "platform":
        return 2 if "/".join(path.split("/")[:2]) in YAML_PLATFORM else 0
    return {"yaml": 1, "blueprint-library": 3, "pkg": 4, "cmd": 5}.get(top)


LAYER_NAMES = ["basic platform", "yaml", "YAML-reading platform", "blueprint-library", "pkg", "cmd"]


def provider_of(path):
    prefix = PROVIDERS_DIR + "/"
    if not path.startswith(prefix):
        return None
    rest = path[len(prefix):].split("/")
    if len(rest) < 2 or rest[0] in SHARED_REPOSITORY_MODULES:
        return None
    return rest[0]


def parse_module(text):
    """DEPS, TEST_DEPS and EXCLUDE of a module.cmake's qz_module call, or None."""
    m = QZ_MODULE.search(re.sub(r"#[^\n]*", "", text))
    if not m:
        return None
    lists = {"DEPS": set(), "TEST_DEPS": set(), "EXCLUDE": set()}
    current = None
    for word in m.group(1).split():
        if word in lists:
            current = word
        elif current:
            lists[current].add(word)
    return lists


def format_module(lists, order):
    """The qz_module call for the lists, wrapped before 120 columns in the tree's layout."""
    lines = []
    for key in order:
        if not lists[key]:
            continue
        current = ("qz_module(" if not lines else " " * len("qz_module(")) + key
        indent = " " * (len("qz_module(") + len(key) + 1)
        for word in lists[key]:
            if len(current) + 1 + len(word) > 119:
                lines.append(current)
                current = indent + word
            else:
                current += " " + word
        lines.append(current)
    if not lines:
        return "qz_module()"
    lines[-1] += ")"
    return "\n".join(lines)


def fix_deps(root, module, declared_text, needed, test_needed):
    """Rewrites the module's qz_module call when its qz_* DEPS are not exactly `needed`
    or its TEST_DEPS miss what the tests include; the order of kept entries stays."""
    m = QZ_MODULE.search(declared_text)
    lists = {"DEPS": [], "TEST_DEPS": [], "EXCLUDE": []}
    current = None
    for word in m.group(1).split():
        if word in lists:
            current = word
        elif current:
            lists[current].append(word)
    deps = [d for d in lists["DEPS"] if not d.startswith("qz_") or d in needed]
    deps += sorted(needed - set(deps))
    tests = [d for d in lists["TEST_DEPS"] if d not in deps]
    tests += sorted(test_needed - set(deps) - set(tests))
    if deps == lists["DEPS"] and tests == lists["TEST_DEPS"]:
        return
    lists["DEPS"], lists["TEST_DEPS"] = deps, tests
    text = declared_text[:m.start()] + format_module(lists, ["DEPS", "TEST_DEPS", "EXCLUDE"]) + declared_text[m.end():]
    with open(os.path.join(root, module, "module.cmake"), "w", encoding="utf-8") as f:
        f.write(text)


CODE_NOISE = re.compile(
    r"//[^\n]*|/\*.*?\*/|R\"([^(\s]*)\(.*?\)\1\"|\"(?:\\.|[^\"\\\n])*\"|(?<!\w)'(?:\\.|[^'\\\n])*'", re.S)
PREPROCESSOR = re.compile(r"^[ \t]*#[^\n]*(?:\\\n[^\n]*)*", re.M)
NAMESPACE = re.compile(r"(?:inline\s+)?namespace\s*([\w:]*)|extern\s*")
FUNCTION_HEAD = re.compile(r"(::)?((?:\w+::)*)(~?\w+)\s*\(")
CALL = re.compile(r"(?<![\w.>:~])(::)?((?:\w+::)*)(\w+)\s*\(")
USING_NAMESPACE = re.compile(r"\busing\s+namespace\s+(?:::)?([\w:]+)\s*;")
NOT_A_NAME = {"decltype", "alignas", "alignof", "sizeof", "noexcept", "operator", "__attribute__", "static_assert"}


def code_of(text):
    """The source without comments, literals and preprocessor lines."""
    return PREPROCESSOR.sub("", CODE_NOISE.sub(" ", text))


def function_head(statement):
    """(absolute, qualifier parts, name) of a function a namespace-scope statement
    declares or starts to define, or None when it is something else."""
    s = statement.strip()
    previous = None
    while previous != s:
        previous, s = s, re.sub(r"<[^<>;{}]*>", " ", s)
    s = re.sub(r"\[\[[^\]]*\]\]", " ", s).strip()
    s = re.sub(r"^template\b", "", s).strip()
    if not s or s[0] in ",:" or re.match(r"(class|struct|union|enum|using|typedef|friend|static_assert)\b", s):
        return None
    m = FUNCTION_HEAD.search(s)
    if not m or "=" in s[:m.start()] or m.group(3) in NOT_A_NAME or re.search(r"\bstatic\b", s[:m.start()]):
        return None
    return bool(m.group(1)), [q for q in m.group(2).split("::") if q], m.group(3)


def calls_in(code, namespaces):
    """The calls in a piece of code as (namespace, absolute, qualifier, name)."""
    visible = tuple(n for n in namespaces if n)
    return [(visible, bool(c.group(1)), [q for q in c.group(2).split("::") if q], c.group(3))
            for c in CALL.finditer(code)]


def scan_source(text):
    """What one file holds at namespace scope: the qualified names of the functions it
    declares without defining and of the functions it defines with external linkage,
    the calls it makes, and its using-directives."""
    code = code_of(text)
    declared, defined, calls = set(), set(), []
    namespaces, frames = [], []  # frames: ("ns", how many names) or ("body", start)
    start = 0
    for m in re.finditer(r"[{};]", code):
        ch, pos = m.group(), m.start()
        body = any(kind == "body" for kind, _ in frames)
        if body:
            if ch == "{":
                frames.append(("inner", 0))
            elif ch == "}" and frames:
                kind, begin = frames.pop()
                if kind == "body":
                    calls += calls_in(code[begin:pos], namespaces)
                    start = pos + 1
            continue
        statement = code[start:pos]
        start = pos + 1
        if ch == ";":
            if "=" in statement:
                # What a namespace-scope variable is initialised with runs too.
                calls += calls_in(statement[statement.index("=") + 1:], namespaces)
            head = function_head(statement)
            if head and not head[0] and not head[1]:
                declared.add("::".join([n for n in namespaces if n] + [head[2]]))
        elif ch == "{":
            ns = NAMESPACE.fullmatch(statement.strip())
            if ns:
                names = [n for n in ns.group(1).split("::") if n] if ns.group(1) is not None else []
                if ns.group(1) is not None and not names:
                    names = [""]  # anonymous: what it defines is the file's own
                namespaces.extend(names)
                frames.append(("ns", len(names)))
                continue
            head = function_head(statement)
            if head and "" not in namespaces:
                absolute, qualifier, name = head
                defined.add("::".join(([] if absolute else [n for n in namespaces if n]) + qualifier + [name]))
            frames.append(("body", pos + 1))
        elif frames:
            _, count = frames.pop()
            del namespaces[len(namespaces) - count:]
    return declared, defined, calls, [u.split("::") for u in USING_NAMESPACE.findall(code)]


def resolves_to(call, using):
    """The qualified names an unqualified or qualified call may mean."""
    visible, absolute, qualifier, name = call
    if absolute:
        return {"::".join(qualifier + [name])}
    scopes = [list(visible[:k]) for k in range(len(visible), -1, -1)] + using
    return {"::".join(scope + qualifier + [name]) for scope in scopes}


def hidden_edges(files, texts, includes):
    """Unit -> unit edges through headers with no .cpp of their own: a production unit
    that reaches such a header and calls a function it declares depends on the other
    units, reaching the header too, that define the function."""
    own_units = {os.path.splitext(p)[0] for p in files if p.endswith(".cpp")}
    headers = [p for p in files if p.endswith(".h") and os.path.splitext(p)[0] not in own_units
               and not is_test(p) and layer(p) is not None]
    sources = [p for p in files if p.endswith(".cpp") and not is_test(p) and layer(p) is not None]
    reached = {}

    def reach(path):
        if path not in reached:
            reached[path] = set()
            for inc in includes[path]:
                reached[path] |= {inc} | reach(inc)
        return reached[path]

    scans = {path: scan_source(texts[path]) for path in headers + sources}
    edges = defaultdict(set)
    for header in headers:
        declared = scans[header][0]
        if not declared:
            continue
        behind = [p for p in sources if header in reach(p)]
        definers = defaultdict(set)
        for path in behind:
            for name in scans[path][1] & declared:
                definers[name].add(os.path.splitext(path)[0])
        for path in behind:
            user = os.path.splitext(path)[0]
            _, _, calls, using = scans[path]
            for call in calls:
                for name in resolves_to(call, using) & definers.keys():
                    edges[user] |= definers[name] - {user}
    return edges


def find_cycles(graph):
    """Strongly connected components with more than one unit (Tarjan)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return result


def one_cycle(graph, members):
    """A readable path around a component: start at its first unit and walk back to it."""
    members = set(members)
    start = min(members)
    path, seen = [start], {start}
    current = start
    while True:
        nexts = sorted(w for w in graph.get(current, ()) if w in members)
        if start in nexts and len(path) > 1:
            return path + [start]
        step = next((w for w in nexts if w not in seen), None)
        if step is None:
            return path + [start]
        path.append(step)
        seen.add(step)
        current = step


def check(root, fix=False):
    findings = []
    modules = module_folders(root)
    files = list(source_files(root))
    known = set(files)
    texts, includes = {}, {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
        includes[path] = [inc for inc in INCLUDE.findall(strip_comments(texts[path])) if inc in known]

    # 1. Direction.
    for path in files:
        own = layer(path)
        for inc in includes[path]:
            if inc.startswith("tests/") and not is_test(path):
                findings.append(f"{path}: production file includes test code {inc}")
                continue
            if own is None or is_test(path):
                continue
            theirs = layer(inc)
            if theirs is not None and theirs > own:
                findings.append(
                    f"{path}: includes {inc}, which is above it ({LAYER_NAMES[own]} <- {LAYER_NAMES[theirs]})")
            mine, other = provider_of(path), provider_of(inc)
            if mine and other and mine != other and (mine, other) not in PROVIDER_USES:
                findings.append(f"{path}: repository provider {mine} includes provider {other}'s {inc}")

    # 2. Cycles between units.
    graph = defaultdict(set)
    for path in files:
        unit = os.path.splitext(path)[0]
        for inc in includes[path]:
            target = os.path.splitext(inc)[0]
            if target != unit:
                graph[unit].add(target)
    for unit, targets in hidden_edges(files, texts, includes).items():
        graph[unit] |= targets
    for component in find_cycles(graph):
        findings.append("include cycle: " + " -> ".join(one_cycle(graph, component)))

    # 3. DEPS against includes.
    for module in sorted(modules):
        with open(os.path.join(root, module, "module.cmake"), encoding="utf-8") as f:
            declared_text = f.read()
        declared = parse_module(declared_text)
        if declared is None:
            continue
        own_files = [p for p in files if module_of(p, modules) == module and os.path.dirname(p) == module]
        own_files = [p for p in own_files if os.path.basename(p) not in declared["EXCLUDE"]]
        deps = {d for d in declared["DEPS"] if d.startswith("qz_")}
        test_deps = {d for d in declared["TEST_DEPS"] if d.startswith("qz_")}
        needed, test_needed = set(), set()
        for path in own_files:
            for inc in includes[path]:
                other = module_of(inc, modules)
                if other is None or other == module:
                    continue
                (test_needed if path.endswith("_test.cpp") else needed).add(target_name(other))
        if module.startswith(("tests/", "bench")):
            # Test tools link what their own executables need; only their tests' includes are checked.
            needed = deps
        if fix:
            fix_deps(root, module, declared_text, needed, test_needed)
            with open(os.path.join(root, module, "module.cmake"), encoding="utf-8") as f:
                declared = parse_module(f.read())
            deps = {d for d in declared["DEPS"] if d.startswith("qz_")}
            test_deps = {d for d in declared["TEST_DEPS"] if d.startswith("qz_")}
        for missing in sorted(needed - deps):
            findings.append(f"{module}/module.cmake: DEPS lacks {missing}, whose headers the module includes")
        for extra in sorted(deps - needed):
            findings.append(f"{module}/module.cmake: DEPS lists {extra}, which the module never includes")
        for missing in sorted(test_needed - deps - test_deps):
            findings.append(f"{module}/module.cmake: TEST_DEPS lacks {missing}, whose headers the tests include")
    return findings


def main():
    args = sys.argv[1:]
    fix = "--fix-deps" in args
    args = [a for a in args if a != "--fix-deps"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    findings = check(os.path.abspath(root), fix)
    for line in findings:
        print(line)
    if findings:
        print(f"layering: {len(findings)} finding(s)")
        return 1
    print("layering: every include points down, no cycles, DEPS match the includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
