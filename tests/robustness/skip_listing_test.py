"""skip_listing_test.py CTEST_SH
Runs scripts/ctest.sh on a small test folder of its own and checks the end
of its output: one line for each skipped test, its name and its reason,
whatever way the test said it, and CTest's status kept when a test fails."""
import subprocess
import sys
import tempfile
from pathlib import Path

TESTS = r'''
add_test(passes sh -c "echo skipped: not a skip")
add_test(gtest_form sh -c "echo '[ RUN      ] A.B'; echo 'a_test.cpp:9: Skipped'; echo 'no chromium here'; echo; echo '[  SKIPPED ] A.B (0 ms)'")
set_tests_properties(gtest_form PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(own_form sh -c "echo 'skipped: libseccomp is not installed'; echo more; exit 69")
set_tests_properties(own_form PROPERTIES SKIP_RETURN_CODE 69)
add_test(no_reason sh -c "exit 69")
set_tests_properties(no_reason PROPERTIES SKIP_RETURN_CODE 69)
add_test(fails sh -c "exit 3")
'''
EXPECTED = [
    "3 test(s) skipped, each with its reason:",
    "  gtest_form: no chromium here",
    "  no_reason: SKIP_RETURN_CODE=69",
    "  own_form: libseccomp is not installed",
]

with tempfile.TemporaryDirectory(prefix="ledgra-skips-") as folder:
    Path(folder, "CTestTestfile.cmake").write_text(TESTS)
    run = subprocess.run([sys.argv[1], folder], capture_output=True, text=True)
lines = run.stdout.splitlines()
start = next((i for i, line in enumerate(lines) if line.endswith("test(s) skipped, each with its reason:")), len(lines))
listed = lines[start:]
print(run.stdout, run.stderr)
faults = []
if listed != EXPECTED:
    faults.append(f"listed {listed}, not {EXPECTED}")
if run.returncode == 0:
    faults.append("a failed test, yet status 0")
if faults:
    sys.exit("; ".join(faults))
