# One whole run, as a job runner and its test script send it, then the
# reports and the queries. Usage: python3 scripts/example-run.py PORT
import os, sys, xmlrpc.client

server = xmlrpc.client.ServerProxy(f"http://127.0.0.1:{sys.argv[1]}/RPC2", allow_none=True)
me = {"clienthost": "localhost", "pid": str(os.getpid())}

def call(request, **values):
    return getattr(server, request)({**me, **values})

server.register_client(me["clienthost"], me["pid"], "localhost", "0")
# Its own files go into logs/, beside the server's (git ignores the folder).
os.makedirs("logs", exist_ok=True)
log = os.path.abspath("logs/example.log")  # the test script's own log, which sections point into
open(log, "a").close()

call("start_testsuite", name="nightly", submitter="me", user="me", archivefile="")
call("start_taskrun")
call("start_testscript", logfilepath=log, taskid="task-1")
call("set_initinfo", script={"name": "smoke.py", "path": "/tests/smoke.py", "version": "1.0"})
call("start_testcase", tcid="tc-1", logfilepath=log)
call("start_casephase", sectionid="check", logfilepath=log)
call("set_result", result={"value": "passed"})
call("stop_casephase")
call("set_result", result={"value": "passed"})
print("tc-1:", call("get_tc_result", tcid="tc-1"))
call("stop_testcase")
call("stop_testscript")
print("script report:", sorted(call("generate_script_report")))
call("stop_taskrun")

# Only the testsuite open: the diagnostics report, the log view, the queries.
print("diagnostics:", sorted(call("generate_diagnostics_report")))
call("generate_html_logs", file=os.path.abspath("logs/logview.html"))
print("summary:", call("get_summary"))
print("results:", call("get_results"))
print("rerun info:", call("get_rerun_info"))
call("stop_testsuite")

# The testsuite stopped: the reports, written into the server's logs directory.
call("generate_xml_reports")
call("generate_xunit")
call("generate_vemo_report", filename="nightly")
print("reports written")
