"""ctest_listing_test.py CTEST
Checks ctest_listing.py on small test folders of its own: it finds a name
carrying parameter bytes and a test without a time-out, listing leaves
the folder's own log of a run (Testing/Temporary/LastTest.log) as it was,
and it reads no folder CTest does not: a stray folder, as other tests make
and remove beside it, holds a pipe named CTestTestfile.cmake, which no
copy can read."""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

LISTING = Path(__file__).with_name("ctest_listing.py")
ctest = sys.argv[1]
GOOD = 'add_test(A.B true)\nset_tests_properties(A.B PROPERTIES TIMEOUT 5)\n'
ROWS = [
    # a subfolder's test file (none: no subfolder), check, passes, a stray folder beside
    (None, "names", True, False),
    ('add_test("A.B/0  # GetParam() = 4-byte object <01-00 00-00>" true)\n', "names", False, False),
    (None, "timeouts", True, False),
    ("add_test(C.D true)\n", "timeouts", False, False),
    (GOOD, "timeouts", True, True),
]
faults = []
for sub, check, passes, stray in ROWS:
    with tempfile.TemporaryDirectory(prefix="ledgra-listing-") as folder:
        root = Path(folder)
        (root / "CTestTestfile.cmake").write_text(GOOD + ('subdirs("sub")\n' if sub else ""))
        if sub:
            (root / "sub").mkdir()
            (root / "sub" / "CTestTestfile.cmake").write_text(sub)
        if stray:
            (root / "sub" / "stray").mkdir()
            os.mkfifo(root / "sub" / "stray" / "CTestTestfile.cmake")
        log = root / "Testing" / "Temporary" / "LastTest.log"
        log.parent.mkdir(parents=True)
        log.write_text("the log of the run under way\n")
        run = subprocess.run([sys.executable, str(LISTING), check, ctest, folder], capture_output=True, text=True)
        row = f"{check} with {sub!r}{' and a stray folder' if stray else ''}"
        print(f"{row}: {run.returncode} {run.stdout}{run.stderr}")
        if (run.returncode == 0) != passes:
            faults.append(f"{row} ended with {run.returncode}")
        if log.read_text() != "the log of the run under way\n" or len(list(log.parent.iterdir())) != 1:
            faults.append(f"{row} changed Testing/Temporary")
if faults:
    sys.exit("; ".join(faults))
