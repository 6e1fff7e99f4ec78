"""skipped-tests.py JUNIT
Prints each test a CTest run skipped, one line each with its reason, from
the JUnit file the run wrote (ctest --output-junit). A skip is a test that
said so itself: its skip status (SKIP_RETURN_CODE) or its skip text
(SKIP_REGULAR_EXPRESSION, GoogleTest's "[  SKIPPED ]"). The reason is the
message GoogleTest prints under "Skipped", or the text after "skipped: "
on a line of the test's own output; else CTest's own word for the skip.

CTest marks a test that could not run (its program missing, a fixture or
a required file failed) the same way; those are failures, listed apart.
Ends with 0, or with 3 when a test did not run."""
import re
import sys
import xml.etree.ElementTree as ET

DID_NOT_RUN = 3


def said_skip(message):
    return message.startswith("SKIP_RETURN_CODE=") or message == "SKIP_REGULAR_EXPRESSION_MATCHED"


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
    skipped, not_run = [], []
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        mark = case.find("skipped")
        if mark is None:
            continue
        message = mark.get("message", "")
        out = case.findtext("system-out") or ""
        if said_skip(message):
            skipped.append((case.get("name"), reason_of(out, message)))
        else:
            # CTest's word, then its details ("Unable to find executable: /x").
            details = out.strip().splitlines()
            not_run.append((case.get("name"), details[0] if details else message or "not run"))
    if skipped:
        print(f"\n{len(skipped)} test(s) skipped, each with its reason:")
        for name, reason in sorted(skipped):
            print(f"  {name}: {reason}")
    if not_run:
        print(f"\n{len(not_run)} test(s) did not run, each a failure:")
        for name, why in sorted(not_run):
            print(f"  {name}: {why}")
        return DID_NOT_RUN
    return 0


sys.exit(main())
