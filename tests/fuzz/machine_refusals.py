"""The machine's refusals of confinement, as the request thread names them:
the only reasons for which its checks and its fuzz target may skip; and
how the checks run a command under failing_calls, skip themselves and
report what they found."""
import re
import subprocess
import sys

REFUSAL = re.compile(
    r"cannot confine the request thread: "
    r"(unshare: (Operation not permitted|Function not implemented)"
    r"|landlock_create_ruleset: (Function not implemented|Operation not supported|Operation not permitted))")

# Where a check cannot be made here: CTest reads this status as a skip, and
# the line before it says why.
SKIP_STATUS = 69


def skip(reason, output=""):
    """Ends the check as skipped: the reason first, where a reader of the
    run's first bytes finds it, then what the command printed."""
    print(f"skipped: {reason}\n{output}", flush=True)
    raise SystemExit(SKIP_STATUS)


def report(output, faults):
    """Prints what the command printed; then, where there are faults, ends
    the check as failed, naming each."""
    print(output)
    if faults:
        sys.exit("; ".join(faults))


def run_launched(command, **options):
    """Runs `command` (failing_calls and what it runs), its output and
    errors in one text. Where the launcher cannot install its filter, it
    says so as its first line and ends with the skip status: so does the
    check."""
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                         timeout=600, **options)
    if run.returncode == SKIP_STATUS and run.stdout.startswith("skipped: "):
        print(run.stdout, flush=True)
        raise SystemExit(SKIP_STATUS)
    return run
