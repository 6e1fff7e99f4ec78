"""Run in a build folder: fails, naming them, when any of its CTest tests
has no TIMEOUT property. Usage: every_test_has_a_timeout.py CTEST"""
import json
import subprocess
import sys

listing = json.loads(subprocess.run([sys.argv[1], "--show-only=json-v1"], check=True,
                                    capture_output=True, text=True).stdout)
tests = listing["tests"]
without = [t["name"] for t in tests
           if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
if not tests or without:
    sys.exit("tests without a TIMEOUT:\n  " + "\n  ".join(without) if without else "no tests listed")
