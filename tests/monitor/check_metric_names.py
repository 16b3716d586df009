#!/usr/bin/env python3
"""Every metric name and label value that the alert rules and the seats page
ask for is one the console writes: a renamed series or label value would
leave an alert that can never fire, or a column that is always empty.

  check_metric_names.py METRICS-SAMPLE-PROGRAM RULES.yml PAGE.html

The sample program prints a metrics text with every family the console
writes; names are taken from the rules' expr lines and the page's queries.
"""
import re
import subprocess
import sys

# Names the page and the rules may ask for before the console writes them;
# none today. This check says when one of them is written.
EXPECTED_LATER = set()

SELECTOR = re.compile(r"\b(kestrel_[a-z0-9_]+)(?:\{([^}]*)\})?")
MATCHER = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)\s*(=~|!~|!=|=)\s*"((?:[^"\\]|\\.)*)"')


def written(program):
    text = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    series = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r"([a-z0-9_]+)(?:\{(.*)\})? ", line)
        labels = dict(re.findall(r'([a-z_]+)="((?:[^"\\]|\\.)*)"', m.group(2) or ""))
        series.setdefault(m.group(1), []).append(labels)
    return series


def asked(path, only_expr):
    text = open(path, encoding="utf-8").read()
    if only_expr:
        # The expr of each rule: the line itself, or the block under ">-".
        parts, block = [], None
        for line in text.splitlines():
            stripped = line.strip()
            if block is not None:
                if line.startswith(" " * (block + 2)) and stripped:
                    parts.append(stripped)
                    continue
                block = None
            if stripped.startswith("expr:"):
                rest = stripped[len("expr:"):].strip()
                if rest in (">-", ">", "|", "|-"):
                    block = len(line) - len(line.lstrip())
                else:
                    parts.append(rest)
        text = "\n".join(parts)
    else:
        # The page's queries are Go strings: \" is a quote.
        text = text.replace('\\"', '"')
    return [(m.group(1), m.group(2) or "") for m in SELECTOR.finditer(text)]


def main():
    program, rules, page = sys.argv[1:4]
    series = written(program)
    failures = []
    seen_later = set()
    for path, only_expr in ((rules, True), (page, False)):
        for name, selector in asked(path, only_expr):
            if name not in series:
                if name in EXPECTED_LATER:
                    seen_later.add(name)
                    continue
                failures.append(f"{path}: {name} is not written by the console")
                continue
            for label, op, value in MATCHER.findall(selector):
                if op in ("=~", "!~"):
                    continue
                values = {s.get(label) for s in series[name]}
                if value not in values:
                    failures.append(
                        f"{path}: {name}{{{label}{op}\"{value}\"}}: the console writes "
                        f"{label} only as {sorted(v for v in values if v is not None)}")
    for name in sorted(EXPECTED_LATER & set(series)):
        failures.append(f"{name} is written now: take it off EXPECTED_LATER")
    for name in sorted(seen_later):
        print(f"note: {name} is asked for and expected later")
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("PASS: every name and label value asked for is written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
