#!/usr/bin/env python3
"""Talks to the reference service's control endpoint for the end-to-end tests.

refctl.py PORT script FILE   replace the script with the JSON in FILE
refctl.py PORT logins        one line per recorded login: ok, problem count, then the ten
                             fields of the identity list, tab-separated (tabs and line breaks
                             inside a field become blanks)
"""
import json
import sys
import urllib.request


def call(port, method, name, data=None):
    req = urllib.request.Request("http://127.0.0.1:%d/__control/%s" % (port, name), data=data,
                                 method=method)
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.read()


def main():
    port = int(sys.argv[1])
    what = sys.argv[2]
    if what == "script":
        with open(sys.argv[3], "rb") as f:
            call(port, "POST", "script", f.read())
        return 0
    if what == "logins":
        for rec in json.loads(call(port, "GET", "requests")):
            login = rec.get("login")
            if login is None:
                continue
            fields = login.get("envelope", {}).get("fields_list") or []
            clean = [str(x).replace("\t", " ").replace("\r", " ").replace("\n", " ") for x in fields]
            print("\t".join([str(int(login.get("ok", False))), str(len(login.get("problems", [])))] + clean))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
