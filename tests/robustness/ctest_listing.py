"""ctest_listing.py CHECK CTEST BUILD_DIR
Checks what CTest lists of BUILD_DIR's tests, and fails naming the tests
that break the rule:
  names     every name is short and the same from build to build: no
            printed parameter bytes ("# GetParam() = 48-byte object <...>")
  timeouts  every test has a TIMEOUT, so a test that hangs fails by name
            instead of holding the run
CTest writes the log of every run, a listing too, into the tested
folder's Testing/; the listing is taken from a copy of BUILD_DIR's
CTestTestfile.cmake files, so the log of the run this check is part of
is left as it is. Only the files CTest itself reads are copied: the top
one and those its subdirs() name, in turn. No other folder is walked, as
tests running beside this one make and remove folders of their own."""
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SUBDIRS = re.compile(r'^subdirs\("([^"]*)"\)$', re.MULTILINE)


def test_files(build):
    """BUILD_DIR's CTestTestfile.cmake files, as CTest reaches them."""
    folders = [build]
    while folders:
        folder = folders.pop()
        testfile = folder / "CTestTestfile.cmake"
        if testfile.is_file():
            yield testfile
            folders += [folder / sub for sub in SUBDIRS.findall(testfile.read_text())]


check, ctest, build = sys.argv[1], sys.argv[2], Path(sys.argv[3]).resolve()
with tempfile.TemporaryDirectory(prefix="ledgra-ctest-listing-") as copy:
    for testfile in test_files(build):
        into = Path(copy) / testfile.relative_to(build)
        into.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(testfile, into)
    listing = json.loads(subprocess.run([ctest, "--show-only=json-v1"], cwd=copy, check=True,
                                        capture_output=True, text=True).stdout)
tests = listing["tests"]
if not tests:
    sys.exit("no tests listed")
if check == "names":
    broken = [t["name"] for t in tests if re.search(r"GetParam|-byte object", t["name"])]
    why = "names carrying parameter bytes"
else:
    broken = [t["name"] for t in tests if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
    why = "tests without a TIMEOUT"
if broken:
    sys.exit(f"{why}:\n  " + "\n  ".join(broken))
print(f"{len(tests)} tests listed")
