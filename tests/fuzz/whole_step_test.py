"""whole_step_test.py DECODER REQUESTS EXPECTED -- FUZZ_STEP FAKE_FUZZ

Runs scripts/fuzz-step.sh, the fuzzing step as CI runs it, on a folder of
two stand-ins for the targets: fake_fuzz ending as DECODER for
xmlrpc_decoder_fuzz and as REQUESTS for request_handler_fuzz (its
FAKE_FUZZ_TARGET modes), each with a seed and an empty folder of
regressions. Checks that the step ended as EXPECTED says:
  pass             status 0, both targets fuzzed, no input kept
  skip             status 0, the request target's refusal line shown
                   ("request_handler_fuzz skipped: ..."), no input kept
  finding          status 1, no input kept and none to commit
  kept-decoder,    status 1, one input kept under the target's
  kept-requests    regressions, named, and the user told to commit it"""
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

from machine_refusals import REFUSAL, report

decoder_mode, requests_mode, expected = sys.argv[1:4]
fuzz_step, fake_fuzz = sys.argv[sys.argv.index("--") + 1:]
CORPORA = {"xmlrpc_decoder_fuzz": ("decoder", decoder_mode), "request_handler_fuzz": ("requests", requests_mode)}

root = Path(tempfile.mkdtemp(prefix="ledgra-whole-step-"))
try:
    bin_dir = root / "bin"
    bin_dir.mkdir()
    for target, (corpus, mode) in CORPORA.items():
        program = bin_dir / target
        program.write_text(f'#!/bin/sh\nFAKE_FUZZ_TARGET={mode} exec "{fake_fuzz}" "$@"\n')
        program.chmod(program.stat().st_mode | stat.S_IXUSR)
        (root / "fuzz" / "corpus" / corpus).mkdir(parents=True)
        (root / "fuzz" / "corpus" / corpus / "seed").write_text("a seed")
        (root / "fuzz" / "regressions" / corpus).mkdir(parents=True)
    run = subprocess.run([fuzz_step, str(bin_dir), str(root / "fuzz"), "1"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace", timeout=300)
    out = run.stdout
    lines = out.splitlines()
    kept = {corpus: sorted(str(p) for p in (root / "fuzz" / "regressions" / corpus).iterdir())
            for corpus, _ in CORPORA.values()}
    all_kept = kept["decoder"] + kept["requests"]
    told_to_commit = [line for line in lines if line.startswith("commit ")]
    faults = []

    wanted = 0 if expected in ("pass", "skip") else 1
    if run.returncode != wanted:
        faults.append(f"ended with {run.returncode}, not {wanted}")
    if expected == "pass":
        if not all(f"== fuzzing {target} for 1s" in lines for target in CORPORA):
            faults.append("not both targets fuzzed")
    if expected == "skip":
        said = [re.fullmatch(r"request_handler_fuzz skipped: (.*); no body runs unconfined", line) for line in lines]
        if not any(s and REFUSAL.fullmatch(s.group(1)) for s in said):
            faults.append("no line saying the request target is skipped for one of the machine's refusals")
    if expected.startswith("kept-"):
        corpus = expected.removeprefix("kept-")
        mine = kept[corpus]
        if len(mine) != 1 or len(all_kept) != 1:
            faults.append(f"kept {all_kept}: not one input, under regressions/{corpus}")
        elif not told_to_commit or not any(line.strip() == mine[0] for line in lines[lines.index(told_to_commit[0]):]):
            faults.append(f"{mine[0]} is not named as the input to commit")
    else:
        if all_kept:
            faults.append(f"kept {all_kept}")
        if told_to_commit:
            faults.append(f"told to commit an input though none was kept: {told_to_commit}")
    report(out, faults)
finally:
    shutil.rmtree(root, ignore_errors=True)
