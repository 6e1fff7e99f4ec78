"""confinement_under_filter.py EXPECTED REASON DIR -- COMMAND [ARG...]

Runs COMMAND, confined_requests_test under failing_calls, with a temporary
folder and a working folder of its own below DIR, and checks how its seven
cases ended, then that nothing is left in either folder.
  EXPECTED=skip  the machine refuses confinement: status 0, the six
                 confinement cases skipped and the seeds check passed
                 unconfined, each naming one of the machine's refusals
                 (REASON, the filter's, or the machine's own)
  EXPECTED=fail  a later step of ours fails: all seven cases fail, each
                 naming REASON ("call: error"); where the machine itself
                 refuses confinement, the check skips"""
import os
import re
import shutil
import sys
from pathlib import Path

from machine_refusals import REFUSAL, report, run_launched, skip

expected, reason, folder = sys.argv[1:4]
command = sys.argv[sys.argv.index("--") + 1:]
SEEDS = "Seeds.HoldAValidCallOfEveryListedRequest"

folder = Path(folder)
shutil.rmtree(folder, ignore_errors=True)
(folder / "tmp").mkdir(parents=True)
(folder / "work").mkdir()
run = run_launched(command, cwd=folder / "work", env=dict(os.environ, TMPDIR=str(folder / "tmp")))
out = run.stdout

# Each case's lines, from its RUN line to the line that ends it, and how it ended.
cases = {}
for m in re.finditer(r"^\[ RUN      \] (\S+)\n(.*?)^\[ *(OK|FAILED|SKIPPED) *\] \1", out, re.M | re.S):
    cases[m.group(1)] = (m.group(3), m.group(2))
said = {name: re.findall(r"cannot confine the request thread: [^\n]*?(?=\)?$)", text, re.M)
        for name, (_, text) in cases.items()}
refusals = {s for lines in said.values() for s in lines if REFUSAL.fullmatch(s)}

faults = []
if len(cases) != 7 or SEEDS not in cases:
    faults.append(f"{len(cases)} cases ran, not the six confinement cases and {SEEDS}")
if expected == "fail" and run.returncode == 0 and len(refusals) == 1:
    shutil.rmtree(folder)
    skip(f"the machine refuses confinement itself ({refusals.pop()}), so no later step can fail", out)
for name, (ended, text) in cases.items():
    wanted = "FAILED" if expected == "fail" else "OK" if name == SEEDS else "SKIPPED"
    if ended != wanted:
        faults.append(f"{name} {ended}, not {wanted}")
    if expected == "fail":
        named = f"cannot confine the request thread: {reason}\"" in text
    else:
        named = len(said[name]) == 1 and REFUSAL.fullmatch(said[name][0])
    if not named:
        faults.append(f"{name} named {said[name] or 'no reason'}, not "
                      + (reason if expected == "fail" else "one of the machine's refusals"))
if expected == "skip":
    if run.returncode != 0:
        faults.append(f"ended with {run.returncode}")
    if not any(f"cannot confine the request thread: {reason}" == s for s in refusals):
        out += f"\nnot refused by the filter's call, \"{reason}\", but by the machine's own: {sorted(refusals)}"
elif run.returncode == 0:
    faults.append("ended with 0")
left = sorted(str(p) for p in folder.rglob("*") if p.parent != folder)
if left:
    faults.append(f"left behind: {left}")
report(out, faults)
shutil.rmtree(folder)
