# Runs scripts/example-run.py against a ledgrad started here, after checking
# that README.md shows that very script; fails on any difference from the
# run it documents.
import os, re, subprocess, sys, tempfile

server_program, source_dir = sys.argv[1], os.path.abspath(sys.argv[2])
example = os.path.join(source_dir, "scripts", "example-run.py")
with open(example, encoding="utf-8") as f:
    script = f.read()
with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
    readme = f.read()
if "```python\n" + script + "```\n" not in readme:
    sys.exit("README.md does not show scripts/example-run.py as it is")

with tempfile.TemporaryDirectory() as work:
    logs = os.path.join(work, "logs")
    server = subprocess.Popen([server_program, "-p", "1", "-d", logs, "-f", "ledgrad.log"],
                              stdout=subprocess.PIPE, text=True)
    try:
        ready = server.stdout.readline()
        port = re.search(r"127\.0\.0\.1:(\d+) ", ready)
        if not port:
            sys.exit("no port in: " + ready)
        run = subprocess.run([sys.executable, example, port.group(1)], cwd=work, capture_output=True,
                             text=True, timeout=120)
    finally:
        server.terminate()
        server.wait(timeout=30)
    print(run.stdout, run.stderr, sep="")
    if run.returncode != 0:
        sys.exit("the example failed")
    lines = run.stdout.splitlines()
    expected_lines = ["tc-1: passed", "script report: ['taskrun']", "diagnostics: ['suite', 'taskrun']",
                      "results: {'task-1': {'tc-1': 'passed'}}", "reports written"]
    missing = [line for line in expected_lines if line not in lines]
    summary = next((line for line in lines if line.startswith("summary: ")), "")
    if "'passed': 1," not in summary or "'total': 1," not in summary:
        missing.append("a summary of one passed testcase")
    written = [os.path.join(logs, name)
               for name in ("ResultsDetails.xml", "ResultsSummary.xml", "xunit.xml", "report.html",
                            "nightly.results", "logview.html")]
    missing += [path for path in written if not os.path.isfile(path) or os.path.getsize(path) == 0]
    if not os.path.isfile(os.path.join(logs, "example.log")):
        missing.append(os.path.join(logs, "example.log"))
    # Nothing loose beside the logs folder, where the example was run from.
    missing += [name + " (loose in the folder the example ran in)" for name in os.listdir(work) if name != "logs"]
    if missing:
        sys.exit("missing: " + ", ".join(missing))
