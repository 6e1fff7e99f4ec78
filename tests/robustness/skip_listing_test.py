"""skip_listing_test.py CTEST_SH
Runs scripts/ctest.sh on small test folders of its own and checks the end
of its output and its status: one line for each skipped test, its name and
its reason, whatever way the test said it; a test that could not run
listed apart, as a failure; CTest's own status (8 for a failed test) kept;
and a run whose skips cannot be listed never ends as passed."""
import os
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPS = r'''
add_test(passes sh -c "echo skipped: not a skip")
add_test(gtest_form sh -c "echo '[ RUN      ] A.B'; echo 'a_test.cpp:9: Skipped'; echo 'no chromium here'; echo; echo '[  SKIPPED ] A.B (0 ms)'")
set_tests_properties(gtest_form PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(own_form sh -c "echo 'skipped: libseccomp is not installed'; echo more; exit 69")
set_tests_properties(own_form PROPERTIES SKIP_RETURN_CODE 69)
add_test(no_reason sh -c "exit 69")
set_tests_properties(no_reason PROPERTIES SKIP_RETURN_CODE 69)
'''
NOT_RUN = r'''
add_test(missing_exe /nonexistent/prog)
add_test(fx_setup sh -c "exit 1")
set_tests_properties(fx_setup PROPERTIES FIXTURES_SETUP fx)
add_test(needs_fx true)
set_tests_properties(needs_fx PROPERTIES FIXTURES_REQUIRED fx)
add_test(needs_file true)
set_tests_properties(needs_file PROPERTIES REQUIRED_FILES /nonexistent/file)
'''
SKIPS_LISTED = [
    "3 test(s) skipped, each with its reason:",
    "  gtest_form: no chromium here",
    "  no_reason: SKIP_RETURN_CODE=69",
    "  own_form: libseccomp is not installed",
]
# A stand-in for a tool on the PATH: (name, its script).
NO_JUNIT = ("ctest", "exit 0")
BROKEN_LISTER = ("python3", "echo 'Traceback: the lister broke' >&2; exit 1")

ROWS = [
    # what it shows, the tests, a stand-in tool, status, the lines from the listing on, and a line of stderr
    ("skips with their reasons, a failure's status kept", SKIPS + 'add_test(fails sh -c "exit 3")\n', None, 8,
     SKIPS_LISTED, None),
    ("only skips: status 0", SKIPS, None, 0, SKIPS_LISTED, None),
    ("tests that could not run are failures, not skips", SKIPS + NOT_RUN, None, 8, SKIPS_LISTED + [
        "",
        "3 test(s) did not run, each a failure:",
        "  missing_exe: Unable to find executable: /nonexistent/prog",
        "  needs_file: Unable to find required file: /nonexistent/file",
        "  needs_fx: Failed test dependencies: fx_setup",
    ], None),
    ("no skips: nothing listed", 'add_test(passes true)\n', None, 0, [], None),
    ("no JUnit report: not passed", SKIPS, NO_JUNIT, 1, [],
     "ctest.sh: CTest wrote no JUnit report, so the skipped tests cannot be listed"),
    ("a lister that breaks: not passed", SKIPS, BROKEN_LISTER, 1, [],
     "ctest.sh: the skipped tests could not be listed (skipped-tests.py ended with 1)"),
]

faults = []
for row, tests, stand_in, status, listed, said in ROWS:
    with tempfile.TemporaryDirectory(prefix="ledgra-skips-") as folder:
        Path(folder, "CTestTestfile.cmake").write_text(tests)
        env = dict(os.environ)
        if stand_in:
            tools = Path(folder, "tools")
            tools.mkdir()
            tool = tools / stand_in[0]
            tool.write_text(f"#!/bin/sh\n{stand_in[1]}\n")
            tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
            env["PATH"] = f"{tools}:{env['PATH']}"
        run = subprocess.run([sys.argv[1], folder], capture_output=True, text=True, env=env, timeout=120)
    lines = run.stdout.splitlines()
    start = next((i for i, line in enumerate(lines) if line.endswith("test(s) skipped, each with its reason:")
                  or line.endswith("test(s) did not run, each a failure:")), len(lines))
    print(f"== {row}: status {run.returncode}\n{run.stdout}{run.stderr}")
    if lines[start:] != listed:
        faults.append(f"{row}: listed {lines[start:]}, not {listed}")
    if run.returncode != status:
        faults.append(f"{row}: status {run.returncode}, not {status}")
    if said and said not in run.stderr.splitlines():
        faults.append(f"{row}: did not say {said!r}")
if faults:
    sys.exit("\n".join(faults))
