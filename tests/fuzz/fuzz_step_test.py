"""fuzz_step_test.py EXPECTED [--unless-refused] [--naming TEXT] -- COMMAND [ARG...]

Runs COMMAND, a run of scripts/fuzz-target.sh (under a launcher or not),
with a fresh folder for libFuzzer's kept inputs (-artifact_prefix, added
last), and checks that it ended as EXPECTED says:
  pass          status 0, no input kept
  skip          status 69 and one line, naming one of the machine's
                refusals; no input kept
  finding       status 1, no input kept (the target ended before any)
  finding-kept  status 1, one input kept and named
With --unless-refused the check skips where the machine itself refuses
confinement, so the case it sets up cannot arise. With --naming, the
output must also hold TEXT (the call a filter made fail, say)."""
import re
import shutil
import sys
import tempfile
from pathlib import Path

from machine_refusals import REFUSAL, SKIP_STATUS, report, run_launched, skip

args = sys.argv[1:]
expected = args.pop(0)
options = args[:args.index("--")]
unless_refused = "--unless-refused" in options
naming = options[options.index("--naming") + 1] if "--naming" in options else None
command = args[args.index("--") + 1:]
kept_in = Path(tempfile.mkdtemp(prefix="ledgra-fuzz-step-"))
try:
    run = run_launched(command + [f"-artifact_prefix={kept_in}/"])
    out = run.stdout
    lines = out.splitlines()
    kept = sorted(str(p) for p in kept_in.iterdir())
    faults = []

    skip_line = re.fullmatch(r"\S+ skipped: (.*); no body runs unconfined", lines[0]) if len(lines) == 1 else None
    refused = skip_line and REFUSAL.fullmatch(skip_line.group(1))
    if unless_refused and run.returncode == SKIP_STATUS and refused:
        skip(f"the machine refuses confinement itself ({skip_line.group(1)})", out)

    if expected == "pass":
        wanted = 0
    elif expected == "skip":
        wanted = SKIP_STATUS
        if not refused:
            faults.append("not one line naming one of the machine's refusals")
    else:
        wanted = 1
    if run.returncode != wanted:
        faults.append(f"ended with {run.returncode}, not {wanted}")
    if expected == "finding-kept":
        if len(kept) != 1 or kept[0] not in out:
            faults.append(f"kept {kept}, named or not: not one input, named")
    elif kept:
        faults.append(f"kept {kept}")
    if naming and naming not in out:
        faults.append(f"{naming!r} is not named")
    report(out, faults)
finally:
    shutil.rmtree(kept_in, ignore_errors=True)
