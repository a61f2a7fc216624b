"""Tests of the reference service: loopback only, every wait bounded."""

import hashlib
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "refservice")
sys.path.insert(0, TOOL)

import refservice as rs  # noqa: E402

WAIT = 5.0  # upper bound for every network wait


class ServiceCase(unittest.TestCase):
    """A fresh in-process service per test."""

    script = {}

    def setUp(self):
        self.svc = rs.RefService(port=0, script=self.script).start()
        self.addCleanup(self.svc.stop)

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.port, timeout=WAIT)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def login(self, body, query=None):
        q = rs.login_query() if query is None else query
        return self.request("POST", "/WWW/KAO/login/authKestrune.cfm?" + q, body,
                            {"Content-Type": "application/x-www-form-urlencoded",
                             "Connection": "close"})

    def control(self, method, name, obj=None):
        body = json.dumps(obj).encode() if obj is not None else None
        status, _, data = self.request(method, "/__control/" + name, body)
        self.assertEqual(status, 200, data)
        return json.loads(data)

    def logins(self):
        return [r for r in self.control("GET", "requests") if "login" in r]


FIELDS = ["B-4711", "17", "OS=Debian 12|CPU=x86_64 = fast|City=Zürich", "192.168.1.1;3",
          "-@-", "-", "-", "B-0815", "-74", "daylight"]


class CipherTest(unittest.TestCase):
    def test_hand_computed_vector_and_round_trips(self):
        # key "AB": S = 0x83; steps 1 and 2 map onto themselves; step 3 pairs 3 with 2
        # using m = 0x41 ^ 0x42 ^ 0x83 = 0x80, then swaps them
        self.assertEqual(rs.encrypt(b"xyz", "AB"), b"x\xfa\xf9")
        self.assertEqual(rs.decrypt(b"x\xfa\xf9", "AB"), b"xyz")
        self.assertEqual(rs.encrypt(b"Q", "AB"), b"Q")  # one byte: j is always 1
        key = rs.derive_key(rs.DEFAULT_CONSTANTS["request_key_constant"])
        self.assertEqual(len(key), 27)
        for n in (0, 1, 2, 27, 28, 100):
            text = bytes((i * 37 + 0x20) % 256 for i in range(n)) + b" +"
            self.assertEqual(rs.decrypt(rs.encrypt(text, key), key), text)
        self.assertEqual(rs.derive_key("A1B2C3"), "ABC")


class LoginTest(ServiceCase):
    def test_envelope_built_by_hand_decodes_to_the_ten_fields(self):
        # built here with the standard library's quoting, not with the service's helpers
        def enc(b):
            return urllib.parse.quote_plus(b, safe="")
        key = rs.derive_key(rs.DEFAULT_CONSTANTS["request_key_constant"])
        f = FIELDS
        identity = ",".join(f[:2] + [enc(f[2].encode("utf-8"))] + f[3:7]
                            + ["-," + f[7], f[8], f[9]])
        envelope = "20261216093000042|3.2.0.0|GB|%s|%s|%s" % (
            "AB" * 16, enc(identity.encode("cp1252")), rs.DEFAULT_CONSTANTS["check_trailer"])
        t = enc(rs.encrypt(envelope.encode("utf-8"), key))
        body = ("P=" + enc((t + "&").encode()) + "&").encode()
        self.assertTrue(body.endswith(b"%26&"))

        status, headers, data = self.login(body, rs.login_query(bid="B-4711", tz=-74, dl="daylight"))
        self.assertEqual(status, 200)
        lines = data.decode("cp1252").split("\r\n")
        self.assertEqual(lines[0], "OK")
        sid = re.fullmatch(r"SID (\w+)", lines[1]).group(1)
        browse = re.fullmatch(r"BROWSE (http://\S+)", lines[2]).group(1)
        self.assertTrue(browse.endswith("/WWW/KAO/session/" + sid))

        rec = self.logins()[-1]["login"]
        self.assertEqual(rec["problems"], [])
        self.assertEqual(rec["envelope"]["fields_list"], f)
        self.assertEqual(rec["envelope"]["file_hash"], "AB" * 16)
        self.assertIn(["City", "Zürich"], rec["envelope"]["machine_entries"])

        # the session page named by BROWSE
        status, _, page = self.request("GET", urllib.parse.urlsplit(browse).path)
        self.assertEqual(status, 200)
        self.assertIn(("KA Login session " + sid).encode(), page)

    def test_commas_in_typed_user_and_password_keep_the_other_fields(self):
        f = list(FIELDS)
        f[4], f[5], f[6] = "an,na@Cust", "pa,ss", "K-12"
        status, _, data = self.login(rs.build_login_body(f), rs.login_query(bid=f[0], tz=-74,
                                                                          dl="daylight"))
        self.assertTrue(data.startswith(b"OK"), data)
        got = self.logins()[-1]["login"]["envelope"]["fields"]
        self.assertEqual((got["user_at_customer"], got["password"], got["customer_number"],
                          got["old_bid"], got["tz"]), ("an,na@Cust", "pa,ss", "K-12",
                                                       "B-0815", "-74"))

    def test_bad_requests_are_refused_with_an_illegal_answer(self):
        q = rs.login_query(bid=FIELDS[0], tz=-74, dl="daylight")
        cases = [
            ("wrong check trailer", rs.build_login_body(FIELDS, trailer="999999"), q,
             "check trailer"),
            ("wrong key", rs.build_login_body(FIELDS, constants={
                "request_key_constant": "Z" * 54}), q, ""),
            ("query disagrees", rs.build_login_body(FIELDS),
             rs.login_query(bid=FIELDS[0], tz=60, dl="daylight"), "TZ"),
            ("no parameter", b"X=1&", q, '"P"'),
            ("nine fields", None, q, "pieces"),
        ]
        for name, body, query, reason in cases:
            with self.subTest(name):
                if body is None:  # an identity list one field short
                    key = rs.derive_key(rs.DEFAULT_CONSTANTS["request_key_constant"])
                    env = "20261216093000042|3.2.0.0|GB|-|%s|%s" % (
                        rs.form_encode("B,0,M,k.a.,-@-,-,-,-,-"), rs.DEFAULT_CONSTANTS["check_trailer"])
                    t = rs.form_encode(rs.encrypt(env.encode(), key))
                    body = ("P=" + rs.form_encode(t + "&") + "&").encode()
                status, _, data = self.login(body, query)
                text = data.decode("cp1252")
                self.assertFalse(text.strip().startswith("OK"), text)
                self.assertIn("<title>Login refused</title>", text)
                rec = self.logins()[-1]["login"]
                self.assertFalse(rec["ok"])
                self.assertTrue(any(reason in p for p in rec["problems"]), rec["problems"])


class SequenceTest(ServiceCase):
    script = {
        "constants": {"maintenance_url": "http://maint.example/"},
        "login": {"sequence": [
            {"maintenance": True},
            {"jobs": [["MSG", "two words", 'say "hi"', ""], "ZAEHLER {counter}"]},
        ]},
        "rules": [{"path": "update/index.cfm",
                   "sequence": [{"status": 404}, {"body": "[HEAD]\r\n[BODY]\r\n"}]}],
    }

    def test_scripted_answers_advance_then_fall_back_to_the_default(self):
        body = rs.build_login_body(FIELDS)
        q = rs.login_query(bid=FIELDS[0], tz=-74, dl="daylight")
        answers = [self.login(body, q)[2].decode("cp1252") for _ in range(3)]
        self.assertIn('<base href="http://maint.example/">', answers[0])
        self.assertFalse(answers[0].startswith("OK"))
        self.assertEqual(answers[1], 'OK\r\nMSG "two words" "say ""hi""" ""\r\nZAEHLER 17\r\n')
        self.assertRegex(answers[2], r"^OK\r\nSID \w+\r\nBROWSE http://\S+/session/\w+\r\n$")

        got = [self.request("GET", "/WWW/KAO/update/index.cfm")[:3:2] for _ in range(3)]
        self.assertEqual(got[0][0], 404)
        self.assertEqual(got[1], (200, b"[HEAD]\r\n[BODY]\r\n"))
        self.assertTrue(got[2][1].startswith(b"[HEAD]\r\nSERVICE="))  # the default list again


class UpdateTest(ServiceCase):
    script = {"update": {"entries": [
        {"name": "KA Login", "version": "3.2.0.1", "file": "ferlane", "content": "new program"},
        {"name": "Lower", "version": "1.0", "file": "sub/lower.bin", "content": "abc", "md5": "lower"},
        {"name": "Unchecked", "version": "1.0", "file": "u.txt", "content": "u", "md5": "-1"},
        {"name": "Bare", "version": "1.0", "file": "b.txt", "content": "b", "md5": "none", "size": "none"},
    ]}}

    def test_list_shape_digests_and_files(self):
        status, headers, data = self.request("GET", "/WWW/KAO/update/index.cfm")
        self.assertEqual(status, 200)
        self.assertIn("Content-Type", headers)
        text = data.decode("cp1252")
        self.assertTrue(text.startswith("[HEAD]\r\n"))
        body = text[text.index("[BODY]") + 8:]
        self.assertEqual(text[text.index("[BODY]") - 2:text.index("[BODY]") + 8], "\r\n[BODY]\r\n")
        records = [line.split(";") for line in body.split("\r\n") if line]
        self.assertEqual([r[0] for r in records], ["KA Login", "Lower", "Unchecked", "Bare"])
        ka, lower, unchecked, bare = records
        self.assertEqual(ka[1], "3.2.0.1")
        self.assertEqual(ka[5:], ["ferlane", "11", hashlib.md5(b"new program").hexdigest().upper()])
        self.assertEqual(lower[7], hashlib.md5(b"abc").hexdigest())
        self.assertEqual(unchecked[7], "-1")
        self.assertEqual(len(bare), 6)
        for rec, content in ((ka, b"new program"), (lower, b"abc")):
            status, _, got = self.request("GET", "/WWW/KAO/update/" + rec[5])
            self.assertEqual((status, got), (200, content))
        self.assertEqual(self.request("GET", "/WWW/KAO/update/../update/ferlane")[0], 404)

    def test_connection_test_pages(self):
        status, _, page = self.request("GET", "/WWW/KAO/update/setupCheck.html")
        self.assertIn(b"<ping>OK</ping>", page)
        self.assertNotIn(b"KA Login", page)  # else the client counts it as "reached" only
        self.assertIn(b"KA Login", self.request("GET", "/WWW/KAO/")[2])
        q = "?version=Test&" + rs.login_query()
        small = self.request("POST", "/WWW/KAO/update/setupCheck.cfm" + q, b"P=p=Test&")[2]
        fat = self.request("POST", "/WWW/KAO/update/setupCheck.cfm?version=Test2&",
                           b"P=" + b"A" * 10000 + b"&")[2]
        self.assertEqual(small.decode(), "[HEAD]\r\nSERVICE=KA Login reference service\r\n[BODY]\r\n"
                         "HAS_VER_PARAM=Y\r\nHAS_URL_PARAM=Y\r\nHAS_POST_PARAM=Y\r\n"
                         "HAS_FAT_POST_PARAM=N\r\n")
        self.assertIn(b"HAS_URL_PARAM=N", fat)
        self.assertIn(b"HAS_FAT_POST_PARAM=Y", fat)


class FaultModeTest(ServiceCase):
    script = {
        "update": {"files": {"big.bin": {"content": "0123456789" * 100}}},
        "rules": [
            {"path": "update/index.cfm", "action": {"hold": True}},
            {"path": "update/big.bin", "action": {"die_after": "half"}},
            {"path": "moved", "action": {"redirect_chain": 3, "target": "/WWW/KAO/"}},
        ],
    }

    def raw(self, request_text):
        s = socket.create_connection(("127.0.0.1", self.svc.port), timeout=WAIT)
        self.addCleanup(s.close)
        s.sendall(request_text.encode())
        return s

    def read_all(self, s):
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return data
            data += piece

    def test_never_answer_holds_until_released(self):
        s = self.raw("GET /WWW/KAO/update/index.cfm HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            s.recv(1)
        self.assertEqual(self.control("GET", "requests")[-1]["path"], "/WWW/KAO/update/index.cfm")
        self.control("POST", "release", {})
        s.settimeout(WAIT)
        self.assertEqual(self.read_all(s), b"")  # closed without a byte of answer

    def test_die_mid_body_sends_half_and_closes(self):
        s = self.raw("GET /WWW/KAO/update/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        data = self.read_all(s)
        head, _, body = data.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: 1000", head)
        self.assertEqual(body, (b"0123456789" * 100)[:500])

    def test_redirect_chain_ends_at_the_target(self):
        status, headers, _ = self.request("GET", "/WWW/KAO/moved")
        self.assertEqual(status, 302)
        hops, location = 1, headers["Location"]
        while location.startswith("/__hop/"):
            status, headers, _ = self.request("GET", location)
            self.assertEqual(status, 302)
            hops, location = hops + 1, headers["Location"]
        self.assertEqual((hops, location), (3, "/WWW/KAO/"))


class CommandLineTest(unittest.TestCase):
    def test_start_prints_port_and_takes_script_and_constants(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "s.json")
            with open(script, "w") as f:
                json.dump({"login": {"jobs": ["SID fixed", ["MSG", "a b"]]}}, f)
            proc = subprocess.Popen(
                [sys.executable, os.path.join(TOOL, "refservice.py"), "--port", "0",
                 "--script", script, "--check-trailer", "123456", "--base", "/X/"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                first = proc.stdout.readline()
                port = int(re.fullmatch(r"PORT (\d+)\n", first).group(1))
                body = rs.build_login_body(FIELDS, constants={"check_trailer": "123456"})
                req = urllib.request.Request(
                    "http://127.0.0.1:%d/X/login/authKestrune.cfm?%s"
                    % (port, rs.login_query(bid=FIELDS[0], tz=-74, dl="daylight")), data=body)
                with urllib.request.urlopen(req, timeout=WAIT) as resp:
                    self.assertEqual(resp.read(), b'OK\r\nSID fixed\r\nMSG "a b"\r\n')
            finally:
                proc.terminate()
                proc.communicate(timeout=WAIT)


if __name__ == "__main__":
    unittest.main()
