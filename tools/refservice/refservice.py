#!/usr/bin/env python3
"""Reference service: a stand-in for the maker's login and update server.

It speaks the protocol that KA Login uses (login request with the encrypted
identity envelope, job list answers, update list and files, connection test
pages, maintenance page) and can be scripted to misbehave (slow, silent,
dying in the middle of a body, odd status codes), so that the client can be
tested end to end on loopback.

Python 3 standard library only. See README.md beside this file.
"""

import argparse
import base64
import copy
import hashlib
import http.server
import json
import secrets
import socket
import struct
import sys
import threading
import time
import urllib.parse

# ---------------------------------------------------------------------------
# Built-in constants. They must equal the client's; every one can be changed
# on the command line or in the "constants" object of a script.
# ---------------------------------------------------------------------------

DEFAULT_CONSTANTS = {
    # 54 characters; the cipher key is every second character from the first.
    "request_key_constant": "42Y8N8AEZKLOS2JXM6ZRA7HLLATO54EQIM3653HBOHHLQI3N0ZFE0P",
    # six digits after the "|" that closes the envelope
    "check_trailer": "418263",
    # root address of the maintenance server named in the maintenance page
    "maintenance_url": "http://127.0.0.1:8081/",
}

DEFAULT_BASE_PATH = "/WWW/KAO/"

# Limits, so that a broken or hostile client cannot make the service grow.
MAX_BODY_BYTES = 4 * 1024 * 1024
MAX_RECORDED_REQUESTS = 5000
MAX_SESSIONS = 10000
MAX_HOLD_SECONDS = 3600.0

LOGIN_FIELD_NAMES = [
    "bid", "counter", "machine", "route", "user_at_customer", "password",
    "customer_number", "old_bid", "tz", "dl",
]

DL_WORDS = ("unknown", "normal", "daylight")


# ---------------------------------------------------------------------------
# Text helpers
# ---------------------------------------------------------------------------

def form_encode(data):
    """Letters and digits stay, blank becomes "+", every other byte "%XX"."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    out = []
    for b in data:
        c = chr(b)
        if ("0" <= c <= "9") or ("A" <= c <= "Z") or ("a" <= c <= "z"):
            out.append(c)
        elif b == 0x20:
            out.append("+")
        else:
            out.append("%%%02X" % b)
    return "".join(out)


_HEX = "0123456789abcdefABCDEF"


def form_decode(text):
    """"%" and two hex digits give that byte, "+" a blank, all else stays."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    out = bytearray()
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "%" and i + 2 < n and text[i + 1] in _HEX and text[i + 2] in _HEX:
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
            continue
        if c == "+":
            out.append(0x20)
        else:
            out.extend(c.encode("latin-1", errors="replace"))
        i += 1
    return bytes(out)


def ansi_decode(data):
    """Windows-1252 to text; the five unassigned bytes map to the same code point."""
    out = []
    for b in data:
        try:
            out.append(bytes([b]).decode("cp1252"))
        except UnicodeDecodeError:
            out.append(chr(b))
    return "".join(out)


def ansi_encode(text):
    out = bytearray()
    for ch in text:
        try:
            out.extend(ch.encode("cp1252"))
        except UnicodeEncodeError:
            if ord(ch) < 256:
                out.append(ord(ch))
            else:
                out.extend(b"?")
    return bytes(out)


def quote_token(token):
    """Quotes one job argument so that the client's line splitter gives it back."""
    if token == "":
        return '""'
    if any(ch == " " or ch == '"' or ord(ch) < 32 or ord(ch) == 127 for ch in token):
        return '"' + token.replace('"', '""') + '"'
    return token


def job_line(job):
    """A job is a ready line (text) or a list: keyword followed by arguments."""
    if isinstance(job, str):
        return job
    if isinstance(job, (list, tuple)) and job:
        return " ".join([str(job[0])] + [quote_token(str(t)) for t in job[1:]])
    raise ValueError("a job is a text or a non-empty list, not %r" % (job,))


# ---------------------------------------------------------------------------
# The byte cipher
# ---------------------------------------------------------------------------

def derive_key(constant):
    """Every character at an odd position (1st, 3rd, ...), blanks dropped."""
    return constant[0::2].replace(" ", "")


def _cipher_schedule(n, key):
    kb = key.encode("latin-1")
    if not kb:
        raise ValueError("the cipher key must not be empty")
    s = sum(kb) % 256
    k = kb * ((n // len(kb)) + 1)
    steps = []
    for i in range(1, n + 1):
        j = (i + k[i - 1]) % n
        if j == 0:
            j = 1
        m = k[i - 1] ^ k[j - 1] ^ s
        steps.append((i - 1, j - 1, m))
    return steps


def encrypt(data, key):
    p = bytearray(data)
    if not p:
        return bytes(p)
    for i, j, m in _cipher_schedule(len(p), key):
        p[i] ^= m
        p[j] ^= m
        p[i], p[j] = p[j], p[i]
    return bytes(p)


def decrypt(data, key):
    p = bytearray(data)
    if not p:
        return bytes(p)
    for i, j, m in reversed(_cipher_schedule(len(p), key)):
        p[i], p[j] = p[j], p[i]
        p[i] ^= m
        p[j] ^= m
    return bytes(p)


# ---------------------------------------------------------------------------
# Login request: building (for tests and demos) and checking
# ---------------------------------------------------------------------------

def build_login_body(fields, constants=None, time_text="20261216120000123", version="3.2.0.0",
                     lang="GB", file_hash="0" * 32, trailer=None):
    """Builds the POST body the client sends, from the ten fields of the identity list.

    fields: a list of ten texts (field 3 the plain machine description, field 8 the old
    identity without the leading "-,", field 9 an integer). Returns the body as bytes.
    """
    c = dict(DEFAULT_CONSTANTS)
    if constants:
        c.update(constants)
    f = [str(x) for x in fields]
    if len(f) != 10:
        raise ValueError("ten fields expected")
    machine = form_encode(f[2].encode("utf-8"))
    identity = "%s,%s,%s,%s,%s,%s,%s,-,%s,%d,%s" % (
        f[0], f[1], machine, f[3], f[4], f[5], f[6], f[7], int(f[8]), f[9])
    if trailer is None:
        trailer = c["check_trailer"]
    envelope = "%s|%s|%s|%s|%s|%s" % (time_text, version, lang, file_hash,
                                     form_encode(ansi_encode(identity)), trailer)
    key = derive_key(c["request_key_constant"])
    t = form_encode(encrypt(envelope.encode("utf-8"), key))
    d = form_encode(t + "&")
    return ("P=" + d + "&").encode("ascii")


def login_query(bid="-", version="3.2.0.0", lang="GB", tz=-60, dl="normal"):
    q = ""
    if bid:
        q += "&BID=" + form_encode(bid)
    if version:
        q += "&VERSION=" + form_encode(version)
    return q + "&LANG=%s&TZ=%d&DL=%s" % (lang, tz, dl)


def _split_identity(text, problems):
    """The ten fields of the identity list. Field 8 holds a comma of its own ("-," + old
    identity), so a well-formed list has eleven comma-separated pieces. Fields 5 and 6
    (user, customer, password typed by a person) may hold commas too: they are taken
    from the middle, the fields around them from both ends."""
    pieces = text.split(",")
    if len(pieces) < 11:
        problems.append("identity list has %d comma-separated pieces, at least 11 expected"
                        % len(pieces))
        return None
    head = pieces[:4]
    tail = pieces[-4:]
    middle = pieces[4:-4]
    if tail[0] != "-":
        problems.append('field 8 does not begin with "-,"')
    if len(middle) == 3:
        f5, f6, f7 = middle
    else:
        # commas inside user or password: the customer number (field 7) is the last
        # middle piece; field 5 runs up to the piece holding "@"
        f7 = middle[-1]
        at = next((k for k, p in enumerate(middle[:-1]) if "@" in p), 0)
        f5 = ",".join(middle[:at + 1])
        f6 = ",".join(middle[at + 1:-1])
    return [head[0], head[1], head[2], head[3], f5, f6, f7, tail[1], tail[2], tail[3]]


def parse_machine(text):
    entries = []
    for part in text.split("|"):
        if part == "":
            continue
        k, sep, v = part.partition("=")
        entries.append([k, v] if sep else [part, None])
    return entries


def check_login(body, query_params, constants):
    """Decodes and checks a login request. Returns a dict with "ok", "problems" and the
    decoded parts (whatever could be decoded)."""
    problems = []
    result = {"ok": False, "problems": problems}
    text = body.decode("latin-1")
    params = [p for p in text.split("&")]
    p_values = [p[2:] for p in params if p.startswith("P=")]
    if not p_values:
        problems.append('no form parameter "P" in the body')
        return result
    if len(p_values) > 1:
        problems.append('more than one form parameter "P"')
    if not text.endswith("&"):
        problems.append('body does not end with "&"')
    d = p_values[0]
    t_amp = form_decode(d).decode("latin-1")
    if not t_amp.endswith("&"):
        problems.append('the parameter does not end with the encoded "&"')
        t = t_amp
    else:
        t = t_amp[:-1]
    cipher = form_decode(t)
    result["cipher_len"] = len(cipher)
    key = derive_key(constants["request_key_constant"])
    plain = decrypt(cipher, key)
    try:
        envelope = plain.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("envelope is not UTF-8 after decryption (wrong key?)")
        return result
    parts = envelope.split("|")
    if len(parts) != 6:
        problems.append("envelope has %d parts separated by \"|\", 6 expected (wrong key?)"
                        % len(parts))
        return result
    time_text, version, lang, file_hash, identity_enc, trailer = parts
    env = {"time": time_text, "version": version, "lang": lang, "file_hash": file_hash,
           "trailer": trailer}
    result["envelope"] = env
    if trailer != constants["check_trailer"]:
        problems.append("check trailer is wrong")
    if len(time_text) != 17 or not time_text.isdigit():
        problems.append("time stamp is not 17 digits (yyyymmddhhnnsszzz)")
    identity = ansi_decode(form_decode(identity_enc))
    env["identity"] = identity
    fields = _split_identity(identity, problems)
    if fields is None:
        return result
    try:
        fields[2] = form_decode(fields[2]).decode("utf-8")
    except UnicodeDecodeError:
        problems.append("machine description (field 3) is not UTF-8")
        fields[2] = ansi_decode(form_decode(fields[2]))
    env["fields_list"] = fields
    env["fields"] = dict(zip(LOGIN_FIELD_NAMES, fields))
    env["machine_entries"] = parse_machine(fields[2])
    try:
        tz = int(fields[8])
        if not -128 <= tz <= 127:
            problems.append("time-zone value (field 9) outside -128..127")
    except ValueError:
        problems.append("time-zone value (field 9) is not a number")
    if fields[9] not in DL_WORDS:
        problems.append("daylight value (field 10) is none of unknown, normal, daylight")
    # the query repeats identity, time zone and daylight state
    q = {k: v for k, v in query_params.items()}
    result["query"] = q
    if "BID" in q and q["BID"] != fields[0]:
        problems.append("BID of the query differs from field 1")
    if "TZ" in q and q["TZ"] != fields[8]:
        problems.append("TZ of the query differs from field 9")
    if "DL" in q and q["DL"] != fields[9]:
        problems.append("DL of the query differs from field 10")
    for name in ("LANG", "TZ", "DL"):
        if name not in q:
            problems.append("query lacks %s" % name)
    if "VERSION" in q and q["VERSION"] != version:
        problems.append("VERSION of the query differs from the envelope's version")
    if "LANG" in q and q["LANG"] != lang:
        problems.append("LANG of the query differs from the envelope's language")
    result["ok"] = not problems
    return result


def parse_query(query):
    """Query parameters, form-decoded (8-bit). Empty names (from "?&") are skipped."""
    out = {}
    for item in query.split("&"):
        if not item:
            continue
        k, _, v = item.partition("=")
        name = form_decode(k).decode("latin-1")
        if name not in out:
            out[name] = form_decode(v).decode("latin-1")
    return out


# ---------------------------------------------------------------------------
# Pages
# ---------------------------------------------------------------------------

def html_page(title, text):
    esc = lambda s: (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
    return ("<html><head><title>%s</title></head><body><h1>%s</h1><p>%s</p></body></html>\r\n"
            % (esc(title), esc(title), esc(text)))


def maintenance_page(url):
    return ('<html><head><base href="%s"><title>Maintenance</title></head>\r\n'
            "<body><h1>Maintenance</h1><p>The service is being serviced. Please try again later.</p>"
            "</body></html>\r\n" % url)


class Answer:
    """One HTTP answer and how to deliver it."""

    def __init__(self, status=200, body=b"", content_type="text/html; charset=windows-1252"):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("latin-1", errors="replace")
        self.headers = [("Content-Type", content_type)] if content_type else []
        self.delay_ms = 0
        self.trickle = None          # (chunk bytes, interval ms)
        self.hold = False            # accept, read the request, never answer
        self.hold_ms = None
        self.die_after = None        # send this many body bytes, then close
        self.die_reset = False       # close with a reset instead of a normal close
        self.chunked = False
        self.omit = set()            # header names (lower case) left out
        self.length_override = None  # Content-Length that lies
        self.summary = {}


# ---------------------------------------------------------------------------
# The service
# ---------------------------------------------------------------------------

class RefService:
    def __init__(self, host="127.0.0.1", port=0, base_path=DEFAULT_BASE_PATH, script=None,
                 constants=None, control=True, verbose=False):
        if not base_path.startswith("/"):
            base_path = "/" + base_path
        if not base_path.endswith("/"):
            base_path += "/"
        self.base_path = base_path
        self.cmdline_constants = dict(constants or {})
        self.control_enabled = control
        self.verbose = verbose
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.release = threading.Event()
        self.requests = []
        self.request_seq = 0
        self.sessions = {}
        self._set_script(script or {})
        self.httpd = _Server((host, port), _Handler)
        self.httpd.service = self
        self.thread = None

    # -- script -------------------------------------------------------------

    def _set_script(self, script):
        if not isinstance(script, dict):
            raise ValueError("the script is a JSON object")
        known = {"constants", "login", "update", "setup_check", "rules", "proxy_auth", "index_page"}
        unknown = set(script) - known
        if unknown:
            raise ValueError("unknown script entries: %s" % ", ".join(sorted(unknown)))
        constants = dict(DEFAULT_CONSTANTS)
        constants.update(self.cmdline_constants)
        constants.update(script.get("constants", {}))
        if len(derive_key(constants["request_key_constant"])) == 0:
            raise ValueError("request_key_constant gives an empty key")
        update_files = {}
        for e in script.get("update", {}).get("entries", []):
            if "file" in e:
                update_files[e["file"]] = self._entry_content(e)
        for name, entry in script.get("update", {}).get("files", {}).items():
            update_files[name] = self._entry_content(entry)
        for rule in script.get("rules", []):
            if "path" not in rule:
                raise ValueError("every rule needs a path")
        with self.lock:
            self.script = copy.deepcopy(script)
            self.constants = constants
            self.update_files = update_files
            self.login_index = 0
            self.rule_state = [{"hits": 0} for _ in self.script.get("rules", [])]

    @staticmethod
    def _entry_content(e):
        if "content_b64" in e:
            return base64.b64decode(e["content_b64"])
        if "content_file" in e:
            with open(e["content_file"], "rb") as f:
                return f.read()
        c = e.get("content", "")
        return c.encode("utf-8") if isinstance(c, str) else bytes(c)

    def set_script(self, script):
        self._set_script(script)

    # -- life ---------------------------------------------------------------

    @property
    def port(self):
        return self.httpd.server_address[1]

    @property
    def base_url(self):
        return "http://127.0.0.1:%d%s" % (self.port, self.base_path)

    def start(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever,
                                       kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        if self.thread:
            self.thread.join(5)

    # -- records ------------------------------------------------------------

    def record(self, rec):
        with self.lock:
            self.request_seq += 1
            rec["seq"] = self.request_seq
            self.requests.append(rec)
            if len(self.requests) > MAX_RECORDED_REQUESTS:
                del self.requests[0]

    def get_requests(self):
        with self.lock:
            return copy.deepcopy(self.requests)

    def clear_requests(self):
        with self.lock:
            self.requests.clear()

    # -- answering ----------------------------------------------------------

    def rel_path(self, path):
        if path.startswith(self.base_path):
            return path[len(self.base_path):]
        if path + "/" == self.base_path:
            return ""
        return None

    def match_rule(self, method, path, query):
        """The first rule that matches; its action for this hit (sequences advance)."""
        with self.lock:
            rules = self.script.get("rules", [])
            for idx, rule in enumerate(rules):
                want = rule["path"]
                full = want if want.startswith("/") else self.base_path + want
                if want != "*" and full != path:
                    continue
                if "method" in rule and rule["method"].upper() != method:
                    continue
                if "query_contains" in rule and rule["query_contains"] not in query:
                    continue
                st = self.rule_state[idx]
                if "times" in rule and st["hits"] >= rule["times"]:
                    continue
                hit = st["hits"]
                st["hits"] += 1
                if "sequence" in rule:
                    seq = rule["sequence"]
                    if hit < len(seq):
                        return idx, copy.deepcopy(seq[hit])
                    if rule.get("repeat_last", False) and seq:
                        return idx, copy.deepcopy(seq[-1])
                    continue
                return idx, copy.deepcopy(rule.get("action", {}))
        return None, None

    def make_answer(self, action, ctx):
        """Turns an action object of the script into an Answer."""
        if action is None:
            action = {}
        if "jobs" in action:
            lines = ["OK"] + [self.fill(job_line(j), ctx) for j in action["jobs"]]
            ans = Answer(action.get("status", 200), ansi_encode("\r\n".join(lines) + "\r\n"),
                         "text/plain; charset=windows-1252")
        elif action.get("maintenance"):
            ans = Answer(action.get("status", 200), maintenance_page(self.constants["maintenance_url"]))
        elif "redirect" in action:
            ans = Answer(action.get("status", 302), html_page("Moved", "Moved"))
            ans.headers.append(("Location", self.fill(action["redirect"], ctx)))
        elif "redirect_chain" in action:
            hops = int(action["redirect_chain"])
            target = action.get("target", ctx["path"] + (("?" + ctx["query"]) if ctx["query"] else ""))
            ans = Answer(action.get("status", 302), html_page("Moved", "Moved"))
            ans.headers.append(("Location", self._hop_url(hops - 1, target)))
        elif "body" in action or "body_b64" in action:
            body = (base64.b64decode(action["body_b64"]) if "body_b64" in action
                    else ansi_encode(self.fill(action["body"], ctx)))
            ans = Answer(action.get("status", 200), body,
                         action.get("content_type", "text/html; charset=windows-1252"))
        elif "status" in action:
            st = int(action["status"])
            reason = http.server.BaseHTTPRequestHandler.responses.get(st, ("Error",))[0]
            ans = Answer(st, "%d %s\r\n" % (st, reason), "text/plain; charset=windows-1252")
            if st == 407:
                ans.headers.append(("Proxy-Authenticate", 'Basic realm="KA Login test proxy"'))
        else:
            ans = None  # default handling of the path
        if ans is None:
            return None
        self.apply_modifiers(ans, action)
        ans.summary = {k: v for k, v in action.items() if k not in ("body", "body_b64")}
        return ans

    def apply_modifiers(self, ans, action):
        for name, value in action.get("headers", {}).items():
            ans.headers = [(k, v) for k, v in ans.headers if k.lower() != name.lower()]
            ans.headers.append((name, value))
        ans.omit = {h.lower() for h in action.get("omit_headers", [])}
        ans.delay_ms = int(action.get("delay_ms", 0))
        if "trickle" in action:
            t = action["trickle"]
            ans.trickle = (max(1, int(t.get("chunk", 16))), max(0, int(t.get("interval_ms", 50))))
        if action.get("hold"):
            ans.hold = True
            if "hold_ms" in action:
                ans.hold_ms = int(action["hold_ms"])
        if "die_after" in action:
            d = action["die_after"]
            ans.die_after = len(ans.body) // 2 if d == "half" else int(d)
            ans.die_reset = bool(action.get("die_reset", False))
        ans.chunked = bool(action.get("chunked", False))
        if "content_length" in action:
            ans.length_override = int(action["content_length"])

    def _hop_url(self, hops, target):
        """Where a redirect goes that is to be followed by `hops` more redirects."""
        if hops <= 0:
            return target
        return "/__hop/%d/%s" % (hops - 1, urllib.parse.quote(target, safe=""))

    @staticmethod
    def fill(text, ctx):
        for k, v in ctx.get("vars", {}).items():
            text = text.replace("{" + k + "}", str(v))
        return text

    # -- pages of the service -----------------------------------------------

    def prepare_login(self, ctx, rec):
        """Decodes the envelope of a login request (before any rule answers, so that the
        record always holds it) and opens a session for an accepted one."""
        check = check_login(ctx["body"], parse_query(ctx["query"]), self.constants)
        rec["login"] = check
        ctx["login"] = check
        if not check["ok"]:
            return
        sid = secrets.token_hex(8)
        fields = check["envelope"]["fields"]
        with self.lock:
            self.sessions[sid] = {"bid": fields["bid"], "time": time.time()}
            while len(self.sessions) > MAX_SESSIONS:
                del self.sessions[next(iter(self.sessions))]
        rec["session"] = sid
        ctx["vars"].update({"sid": sid, "session_url": ctx["vars"]["base_url"] + "session/" + sid,
                            "bid": fields["bid"], "counter": fields["counter"]})

    def answer_login(self, ctx, rec):
        check = ctx["login"]
        if not check["ok"]:
            return Answer(200, html_page("Login refused",
                                         "ILLEGAL LOGIN REQUEST: " + "; ".join(check["problems"])))
        default = {"jobs": ["SID {sid}", "BROWSE {session_url}"]}
        with self.lock:
            login = self.script.get("login", {})
            seq = login.get("sequence", [])
            idx = self.login_index
            self.login_index += 1
            if idx < len(seq):
                action = copy.deepcopy(seq[idx])
            elif seq and login.get("repeat_last", False):
                action = copy.deepcopy(seq[-1])
            elif "jobs" in login:
                action = {"jobs": copy.deepcopy(login["jobs"])}
            else:
                action = default
        ans = self.make_answer(action, ctx)
        if ans is None:  # only modifiers: the default jobs, delivered that way
            ans = self.make_answer(default, ctx)
            self.apply_modifiers(ans, action)
            ans.summary = action
        return ans

    def update_list_text(self):
        upd = self.script.get("update", {})
        head = upd.get("head", ["SERVICE=KA Login reference service"])
        lines = ["[HEAD]"] + list(head) + ["[BODY]"]
        for e in upd.get("entries", []):
            if "raw" in e:
                lines.append(e["raw"])
                continue
            content = self.update_files.get(e.get("file", ""), b"")
            digest = hashlib.md5(content).hexdigest().upper()
            md5 = e.get("md5", "auto")
            if md5 == "auto":
                md5 = digest
            elif md5 == "lower":
                md5 = digest.lower()
            elif md5 == "wrong":
                md5 = hashlib.md5(content + b"x").hexdigest().upper()
            size = e.get("size", "auto")
            if size == "auto":
                size = str(len(content))
            extra = e.get("fields", ["", "", ""])
            rec = [e["name"], e.get("version", "")] + [str(x) for x in extra[:3]] + \
                  [""] * (3 - len(extra[:3])) + [e.get("file", "")]
            if md5 == "none":
                if size != "none":
                    rec.append(str(size))
            else:
                rec += ["" if size == "none" else str(size), md5]
            lines.append(";".join(rec))
        return "\r\n".join(lines) + "\r\n"

    def setup_check_text(self, ctx):
        q = parse_query(ctx["query"])
        body_params = parse_query(ctx["body"].decode("latin-1"))
        post_value = body_params.get("P", "")
        flags = {
            "HAS_VER_PARAM": bool(q.get("version")),
            "HAS_URL_PARAM": any(k != "version" for k in q),
            "HAS_POST_PARAM": bool(post_value),
            "HAS_FAT_POST_PARAM": len(post_value) >= int(
                self.script.get("setup_check", {}).get("fat_threshold", 10000)),
        }
        lines = ["[HEAD]", "SERVICE=KA Login reference service", "[BODY]"]
        scripted = self.script.get("setup_check", {})
        for name, value in flags.items():
            v = scripted.get(name, "auto")
            if v == "auto":
                v = "Y" if value else "N"
            if v is None or v == "absent":
                continue
            lines.append("%s=%s" % (name, v))
        return "\r\n".join(lines) + "\r\n"

    def default_answer(self, ctx, rec):
        method, path, rel = ctx["method"], ctx["path"], ctx["rel"]
        if path.startswith("/__hop/"):
            _, _, rest = path.partition("/__hop/")
            n, _, target = rest.partition("/")
            try:
                hops = int(n)
            except ValueError:
                return Answer(404, html_page("Not found", path))
            ans = Answer(302, html_page("Moved", "Moved"))
            ans.headers.append(("Location", self._hop_url(hops, urllib.parse.unquote(target))))
            return ans
        if rel is None:
            return Answer(404, html_page("Not found", "No page at " + path))
        if rel == "login/authKestrune.cfm":
            if "login" not in ctx:
                return Answer(200, html_page("Login refused", "ILLEGAL LOGIN REQUEST: POST expected"))
            return self.answer_login(ctx, rec)
        if rel == "update/index.cfm":
            with self.lock:
                text = self.update_list_text()
            return Answer(200, ansi_encode(text), "text/plain; charset=windows-1252")
        if rel == "update/setupCheck.html":
            # the page must not name the product: the connection test counts a page
            # naming it as "server reached" only, not as "static page as expected"
            return Answer(200, "<html><body><ping>OK</ping></body></html>\r\n")
        if rel == "update/setupCheck.cfm":
            with self.lock:
                text = self.setup_check_text(ctx)
            return Answer(200, text, "text/plain; charset=windows-1252")
        if rel.startswith("update/"):
            name = rel[len("update/"):]
            with self.lock:
                content = self.update_files.get(name)
            if content is None:
                return Answer(404, html_page("Not found", "No update file " + name))
            return Answer(200, content, "application/octet-stream")
        if rel.startswith("session/"):
            sid = rel[len("session/"):]
            with self.lock:
                known = sid in self.sessions
            if not known:
                return Answer(404, html_page("Unknown session", "No session " + sid))
            return Answer(200, html_page("KA Login session " + sid, "KA Login session " + sid))
        if rel in ("", "index.cfm", "index.html"):
            with self.lock:
                page = self.script.get("index_page")
            if page is not None:
                return Answer(200, ansi_encode(page))
            return Answer(200, html_page("KA Login reference service", "KA Login reference service"))
        return Answer(404, html_page("Not found", "No page at " + path))

    def proxy_auth_ok(self, headers):
        with self.lock:
            pa = self.script.get("proxy_auth")
        if not pa:
            return True
        want = base64.b64encode(("%s:%s" % (pa["user"], pa["password"])).encode("latin-1")).decode()
        got = headers.get("Proxy-Authorization", "")
        return got.strip() == "Basic " + want


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KARefService/1.0"
    sys_version = ""

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        if self.server.service.verbose:
            sys.stderr.write("refservice: %s - %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def read_body(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                if len(data) + size > MAX_BODY_BYTES:
                    raise ValueError("body too large")
                data += self.rfile.read(size)
                self.rfile.readline(1024)
            return bytes(data)
        if length is None:
            return b""
        n = int(length)
        if n < 0 or n > MAX_BODY_BYTES:
            raise ValueError("body too large")
        return self.rfile.read(n)

    def handle_any(self):
        svc = self.server.service
        raw_target = self.path
        proxy_form = False
        if raw_target.lower().startswith("http://"):
            proxy_form = True
            parts = urllib.parse.urlsplit(raw_target)
            path, query = parts.path or "/", parts.query
        else:
            path, _, query = raw_target.partition("?")
        try:
            body = self.read_body()
        except (ValueError, OSError):
            self.send_plain(413, "request body refused\r\n")
            self.close_connection = True
            return
        if path.startswith("/__control/"):
            self.handle_control(path, body)
            return
        host = self.headers.get("Host") or "127.0.0.1:%d" % svc.port
        rec = {
            "time": time.time(),
            "method": self.command,
            "target": raw_target,
            "path": path,
            "query": query,
            "proxy_form": proxy_form,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "body_len": len(body),
        }
        svc.record(rec)
        ctx = {"method": self.command, "path": path, "query": query, "body": body,
               "rel": svc.rel_path(path), "vars": {
                   "base_url": "http://%s%s" % (host, svc.base_path),
                   "host": host, "port": svc.port}}
        try:
            if self.command == "POST" and ctx["rel"] == "login/authKestrune.cfm":
                svc.prepare_login(ctx, rec)
            if not svc.proxy_auth_ok(self.headers):
                ans = svc.make_answer({"status": 407}, ctx)
            else:
                idx, action = svc.match_rule(self.command, path, query)
                ans = svc.make_answer(action, ctx) if idx is not None else None
                if ans is None:
                    ans = svc.default_answer(ctx, rec)
                    if idx is not None:
                        svc.apply_modifiers(ans, action)
                        ans.summary = action
                if idx is not None:
                    rec["rule"] = idx
        except Exception as e:  # a script error is the operator's, show it plainly
            ans = Answer(500, html_page("Service error", "%s: %s" % (type(e).__name__, e)))
        rec["answer"] = {"status": ans.status, "body_len": len(ans.body), "action": ans.summary}
        try:
            self.deliver(ans)
        except OSError:  # the client went away; nothing to tell it
            self.close_connection = True

    def deliver(self, ans):
        svc = self.server.service
        if ans.delay_ms:
            if svc.stopping.wait(ans.delay_ms / 1000.0):
                self.close_connection = True
                return
        if ans.hold:
            limit = MAX_HOLD_SECONDS if ans.hold_ms is None else ans.hold_ms / 1000.0
            svc.release.wait(limit)
            self.close_connection = True
            return
        self.send_response(ans.status)
        for k, v in ans.headers:
            if k.lower() not in ans.omit:
                self.send_header(k, v)
        if ans.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif "content-length" not in ans.omit:
            n = len(ans.body) if ans.length_override is None else ans.length_override
            self.send_header("Content-Length", str(n))
        if self.headers.get("Connection", "").lower() == "close" or ans.die_after is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        body = ans.body
        if ans.die_after is not None:
            body = body[:ans.die_after]
        try:
            self.write_body(body, ans)
        except OSError:
            self.close_connection = True
            return
        if ans.die_after is not None:
            self.close_connection = True
            if ans.die_reset:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))

    def write_body(self, body, ans):
        svc = self.server.service
        chunk, interval = ans.trickle if ans.trickle else (len(body) or 1, 0)
        pos = 0
        while pos < len(body):
            piece = body[pos:pos + chunk]
            pos += len(piece)
            if ans.chunked:
                self.wfile.write(b"%X\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            if interval and pos < len(body):
                if svc.stopping.wait(interval / 1000.0):
                    return
        if ans.chunked and ans.die_after is None:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    def send_plain(self, status, text, content_type="text/plain; charset=utf-8"):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_control(self, path, body):
        svc = self.server.service
        if not svc.control_enabled:
            self.send_plain(404, "control endpoint switched off\r\n")
            return
        name = path[len("/__control/"):]
        try:
            if name == "script" and self.command == "POST":
                svc.set_script(json.loads(body.decode("utf-8") or "{}"))
                self.send_plain(200, '{"ok": true}\n', "application/json")
            elif name == "script" and self.command == "GET":
                with svc.lock:
                    s = json.dumps(svc.script, indent=1)
                self.send_plain(200, s + "\n", "application/json")
            elif name == "requests" and self.command == "GET":
                self.send_plain(200, json.dumps(svc.get_requests(), indent=1) + "\n",
                                "application/json")
            elif name == "requests" and self.command in ("DELETE", "POST"):
                svc.clear_requests()
                self.send_plain(200, '{"ok": true}\n', "application/json")
            elif name == "release" and self.command == "POST":
                svc.release.set()
                svc.release = threading.Event()
                self.send_plain(200, '{"ok": true}\n', "application/json")
            else:
                self.send_plain(404, '{"error": "unknown control request"}\n', "application/json")
        except (ValueError, KeyError, TypeError, OSError) as e:
            self.send_plain(400, json.dumps({"error": "%s: %s" % (type(e).__name__, e)}) + "\n",
                            "application/json")


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description="KA Login reference service (login and update server stand-in)")
    ap.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=0, help="port, 0 = a free one (default)")
    ap.add_argument("--base", default=DEFAULT_BASE_PATH, help="base path (default /WWW/KAO/)")
    ap.add_argument("--script", help="JSON script file")
    ap.add_argument("--request-key-constant", help="54-character constant of the login key")
    ap.add_argument("--check-trailer", help="six digits that close the login envelope")
    ap.add_argument("--maintenance-url", help="root address named by the maintenance page")
    ap.add_argument("--no-control", action="store_true", help="switch the /__control/ endpoint off")
    ap.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = ap.parse_args(argv)

    constants = {}
    if args.request_key_constant:
        constants["request_key_constant"] = args.request_key_constant
    if args.check_trailer:
        constants["check_trailer"] = args.check_trailer
    if args.maintenance_url:
        constants["maintenance_url"] = args.maintenance_url
    script = {}
    if args.script:
        with open(args.script, "r", encoding="utf-8") as f:
            script = json.load(f)
    svc = RefService(args.host, args.port, args.base, script, constants,
                     control=not args.no_control, verbose=args.verbose)
    print("PORT %d" % svc.port, flush=True)
    print("BASE %s" % svc.base_url, flush=True)
    try:
        svc.httpd.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        svc.stopping.set()
        svc.release.set()
        svc.httpd.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
