# Sourced by scripts/test.sh: the one closing line of a run, from the JUnit files
# CTest wrote for each build: passed, failed and skipped counts per build, the
# reason each skipped test gave (its last line of output, or the message of the
# Google Test skip), what the run left behind and how long the tests took.
# usage: test_summary STATUS LEFTOVERS SECONDS NAME=JUNIT_FILE...   (STATUS 0: passed)
test_summary() {
  python3 - "$@" <<'PY'
import re, sys
import xml.etree.ElementTree as ET

run_status, leftovers, seconds, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]

def skip_reason(output):
    lines = [l.strip() for l in output.replace("\r", "").splitlines() if l.strip()]
    # A Google Test skip: the message follows the "Skipped" line of the test's file.
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
    for line in reversed(lines):
        if not line.startswith(("[", "Note:")):
            return re.sub(r"^SKIP:\s*", "", line)
    return "no reason given"

parts = []
for build in builds:
    name, path = build.split("=", 1)
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        parts.append(f"{name}: no results")
        continue
    passed = failed = 0
    skipped = []
    for case in cases:
        status = case.get("status", "")
        if status == "run":
            passed += 1
        elif status == "fail":
            failed += 1
        else:
            skipped.append(f"{case.get('name')}: {skip_reason(case.findtext('system-out') or '')}")
    part = f"{name} {passed} passed, {failed} failed, {len(skipped)} skipped"
    if skipped:
        part += " (" + "; ".join(skipped) + ")"
    parts.append(part)
result = "passed" if run_status == "0" else "FAILED"
print(f"== {result}: {' | '.join(parts)} | {leftovers} | tests took {seconds // 60} min {seconds % 60} s")
PY
}
