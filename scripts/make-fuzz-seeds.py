#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/).

decoder/<name>: one XML-RPC message (every request kind as a call, plus an
answer and a fault). requests/<name>: for every request the server lists,
the calls of a whole run up to and including the first call of that kind
(or, for a request that would change the rest of the run, up to the call
it follows), separated by NUL bytes, as the request-handler target reads
them. The target's handler works in a folder of its own, so the log files
and pages named here are relative: its server log, and a page beside it.
"""
import os
import shutil
import xmlrpc.client

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")
ME = {"clienthost": "fuzz-host", "pid": "1"}
LOG = "server.log"


def me(**values):
    return dict(ME, **values)


def passed():
    return me(result={"value": "passed"})


def handler(kind, **values):
    return [(f"start_{kind}handler", (me(name=kind, **values),)), (f"stop_{kind}handler", (me(),))]


RUN = [
    ("register_client", ("fuzz-host", "1", "", "")),
    ("test_connection", ()),
    ("set_mode", (me(mode="lenient"),)),
    ("set_max", ({"errors": 5, "jobs": 2},)),
    ("start_testsuite", (me(name="suite", submitter="s", user="u", archivefile=""),)),
    ("set_attribute", (me(archivefile="/a.zip"),)),
    ("set_runinfo", (me(lab="l1"),)),
    ("set_initinfo", (me(testbed="tb"),)),
    ("set_vek", (me(path="/vek", version="1.0", package={"p": "1.0"}),)),
    ("add_vek_packages", (me(packages=[["p1", "1.0"]]),)),
    ("add_customkv", (me(name="k", value="v"),)),
    ("set_vemo", (me(dnsname="db", attributes=[{"name": "rate", "value": float("inf")}]),)),
    ("set_vemoextra", (me(build="b1"),)),
    *handler("prerun", logfilepath=LOG),
    *handler("setup", logfilepath=LOG),
    ("start_lghandler", (me(name="lg"),)),
    ("stop_lghandler", (me(),)),
    ("start_taskrun", (me(),)),
    ("start_testscript", (me(logfilepath=LOG, taskid="t1"),)),
    ("set_ancestor_initinfo", (me(generations=1, rig="r"),)),
    ("add_testscript_lghandler", (me(name="tlg", criteria="failed"),)),
    ("set_sectiontype", (me(unittest=False),)),
    *handler("pretest", logfilepath=LOG),
    ("start_commonsetup", (me(logfilepath=LOG, description="setup"),)),
    ("start_sharedstage", (me(name="connect", logfilepath=LOG),)),
    ("start_caseact", (me(id="s1", index="1", name="s1", continue_=True, logfilepath=LOG),)),
    ("stop_caseact", (passed(),)),
    ("stop_sharedstage", (passed(),)),
    ("stop_commonsetup", (passed(),)),
    ("start_testcase", (me(tcid="tc1", logfilepath=LOG, description="first"),)),
    *handler("pretestcase", logfilepath=LOG),
    ("add_checkpoint", (me(name="cp", result="passed"),)),
    ("pause", (me(condition="c", pausefile="/p"),)),
    ("unpause", (me(),)),
    ("start_subtest", (me(subtcid="st1", logfilepath=LOG),)),
    ("set_result", (me(result={"value": "failed", "mode": "abort"}),)),
    ("stop_subtest", (me(),)),
    ("get_subtc_result", (me(subtcid="st1"),)),
    ("start_casephase", (me(sectionid="sec1", logfilepath=LOG),)),
    ("stop_casephase", (passed(),)),
    *handler("caseverdict", logfilepath=LOG),
    *handler("posttestcase", logfilepath=LOG),
    ("stop_testcase", (passed(),)),
    ("get_tc_result", (me(tcid="tc1"),)),
    ("start_commonverify", (me(logfilepath=LOG),)),
    ("stop_commonverify", (passed(),)),
    ("start_commonmodify", (me(logfilepath=LOG),)),
    ("stop_commonmodify", (passed(),)),
    ("start_commoncleanup", (me(logfilepath=LOG),)),
    ("stop_commoncleanup", (passed(),)),
    ("start_clean", (me(logfilepath=LOG),)),
    ("stop_clean", (me(),)),
    *handler("posttest", logfilepath=LOG),
    ("set_summary", (me(passed=3, failed=1),)),
    ("get_summary", (me(),)),
    ("get_summary_detail", (me(),)),
    ("get_stack_size", ({},)),
    ("print_client_tree", ({},)),
    ("stop_testscript", (me(),)),
    ("generate_script_report", (me(),)),
    ("stop_taskrun", (me(num_tasks=1),)),
    *handler("report", logfilepath=LOG),
    *handler("postrun", logfilepath=LOG),
    ("get_summary_test", ({},)),
    ("get_results", ({},)),
    ("get_rerun_info", ({},)),
    ("get_testsuite_info", ({},)),
    ("generate_resultsdetails", ("1",)),
    ("generate_resultsdetails_dom", ("1",)),
    ("generate_resultssummary", ()),
    ("generate_xml_reports", (me(),)),
    ("generate_diagnostics_report", (me(),)),
    ("generate_xunit", ({},)),
    ("generate_html_logs", (me(file="page.html"),)),
    ("log_file_contains", ({"msg": "fuzz-host"},)),
    ("stop_open_contexts", ({},)),
    ("stop_testsuite", (me(),)),
    ("generate_vemo_results", ()),
    ("generate_vemo_report", ({},)),
    ("get_vemo_resultrecord", ("tc1",)),
    ("stop_client", ("fuzz-host", "1")),
    ("system.listMethods", ()),
    ("system.methodHelp", ("start_testcase",)),
    ("system.methodSignature", ("start_testcase",)),
]
# Requests that end or abort what is open: each seed is the run up to the
# call named, then the request.
AFTER = [
    ("abort", (me(condition="c", abortfile="/a"),), "start_subtest"),
    ("abort_testsuite", (me(type="fuzz"),), "stop_testscript"),
]
SWITCHES = ["alignment", "count_common_result_summary", "outofrange", "rerun", "sort", "traceback",
            "uniquesuites", "uniquetid"]


def call(method, params):
    return xmlrpc.client.dumps(params, method, allow_none=True).encode()


def main():
    for folder in ("decoder", "requests"):
        shutil.rmtree(os.path.join(ROOT, folder), ignore_errors=True)
        os.makedirs(os.path.join(ROOT, folder))
    run = list(RUN)
    # The switches, set while the testsuite is open.
    at = [m for m, _ in run].index("start_testsuite") + 1
    for name in SWITCHES:
        for verb in ("enable", "disable"):
            if verb == "enable" and name == "count_common_result_summary":
                continue
            run.insert(at, (f"{verb}_{name}", (me(),)))
    seen = set()
    for i, (method, params) in enumerate(run):
        body = call(method, params)
        with open(os.path.join(ROOT, "decoder", method), "wb") as out:
            out.write(body)
        if method in seen:
            continue
        seen.add(method)
        with open(os.path.join(ROOT, "requests", method), "wb") as out:
            out.write(b"\0".join(call(m, p) for m, p in run[: i + 1]))
    for method, params, after in AFTER:
        at = [m for m, _ in run].index(after) + 1
        body = call(method, params)
        with open(os.path.join(ROOT, "decoder", method), "wb") as out:
            out.write(body)
        with open(os.path.join(ROOT, "requests", method), "wb") as out:
            out.write(b"\0".join([call(m, p) for m, p in run[:at]] + [body]))
    with open(os.path.join(ROOT, "decoder", "answer"), "wb") as out:
        out.write(xmlrpc.client.dumps(({"a": [1, 2.5, True, "x", None]},), methodresponse=True, allow_none=True).encode())
    with open(os.path.join(ROOT, "decoder", "fault"), "wb") as out:
        out.write(xmlrpc.client.dumps(xmlrpc.client.Fault(111, "wrong context")).encode())
    # A call in each of the other encodings a request may come in, declared.
    for codec in ("iso-8859-1", "utf-16", "utf-32-be"):
        text = xmlrpc.client.dumps(("h\xe9 \u20ac", "1", "", ""), "register_client", encoding=codec)
        with open(os.path.join(ROOT, "decoder", "register_client." + codec), "wb") as out:
            out.write(text.encode(codec, "xmlcharrefreplace"))
    # A character beyond the basic plane (a surrogate pair in UTF-16), and a
    # declaration with every pseudo-attribute: what the checks of units and
    # of declarations read, for the fuzzer to break.
    text = xmlrpc.client.dumps(("h\U0001F600", "1", "", ""), "register_client", encoding="utf-16-le")
    with open(os.path.join(ROOT, "decoder", "register_client.utf-16-le-pair"), "wb") as out:
        out.write(text.encode("utf-16-le"))
    body = call("register_client", ("h", "1", "", "")).split(b"\n", 1)[1]
    with open(os.path.join(ROOT, "decoder", "register_client.standalone"), "wb") as out:
        out.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + body)
    # Characters of every UTF-8 length, references to the characters either
    # side of the surrogates and to the last one, and a comment before the
    # call: what the checks of bytes, of references and of where a
    # declaration stands read, for the fuzzer to break.
    head, body = call("register_client", ("h\xe9\u20ac\U0001F600 @@", "1", "", "")).split(b"\n", 1)
    with open(os.path.join(ROOT, "decoder", "register_client.utf-8-references"), "wb") as out:
        out.write(head + b"\n<!---->" + body.replace(b"@@", b"&#xD7FF;&#xE000;&#x10FFFF;"))


if __name__ == "__main__":
    main()
