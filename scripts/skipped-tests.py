"""skipped-tests.py JUNIT
Prints each test a CTest run skipped, one line each with its reason, from
the JUnit file the run wrote (ctest --output-junit). The reason is the
message GoogleTest prints under "Skipped", or the text after "skipped: "
on a line of the test's own output; else CTest's own word for the skip."""
import re
import sys
import xml.etree.ElementTree as ET


def reason_of(output, fallback):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if re.search(r": Skipped$", line):
            message = [m for m in lines[i + 1:i + 3] if m.strip() and not m.startswith("[")]
            return message[0].strip() if message else "(no reason given)"
        said = re.search(r"(?:^|\s)skipped: (.+)$", line)
        if said:
            return said.group(1).strip()
    return fallback


def main():
    skipped = []
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        mark = case.find("skipped")
        if mark is None:
            continue
        out = case.findtext("system-out") or ""
        skipped.append((case.get("name"), reason_of(out, mark.get("message", "skipped"))))
    if skipped:
        print(f"\n{len(skipped)} test(s) skipped, each with its reason:")
        for name, reason in sorted(skipped):
            print(f"  {name}: {reason}")


main()
