"""The test web server's authorization server (OAuth 2.0, RFC 6749 with PKCE,
RFC 7636), for the browser sign-in tests and for Dovecot's oauth2 passdb.

Routes (all under /oauth/):
  GET  authorize   the consent page of a real provider, answered at once: a
                   302 to redirect_uri with code and state. The signed-in user
                   is the login_hint. What the "user" does in the browser is
                   chosen by the test's browser through extra parameters:
                     sorvadel_test=deny      error=access_denied
                     sorvadel_test=error     error=server_error
                     sorvadel_test=badstate  another state than the one sent
                     sorvadel_test=nostate   no state at all
                     sorvadel_test=badpath   the right query on another path
                     sorvadel_test_expires=N access tokens live N seconds
                   A request a real provider would refuse (no PKCE S256, a
                   redirect_uri that is not http://127.0.0.1:PORT/..., no
                   client_id or login_hint) gets a 400 page, no redirect.
  POST token       grant_type=authorization_code (code used once, the same
                   client_id and redirect_uri, code_verifier checked against
                   the S256 challenge) or refresh_token (the refresh token is
                   replaced by a new one; the old one stays valid, as with the
                   large providers). Unknown, used, revoked or mismatched
                   grants answer 400 {"error": "invalid_grant"}.
  POST introspect  RFC 7662 for Dovecot: {"active": true, "username": USER,
                   "scope": ..., "exp": ...} or {"active": false}.
  POST control     test hooks: action=revoke&user=U (every refresh token of
                   U), action=expire&user=U (every access token of U ends now)
  GET  requests    JSON list of the token requests so far (grant type, user,
                   client_id, whether a client_secret came, the peer address),
                   never the secrets themselves.

All server processes given the same --oauth-state file share codes and
tokens, so a token issued through the proxied instance is introspected by
the main one. Each request reads and rewrites that file under a lock.
"""
import base64
import fcntl
import hashlib
import json
import os
import re
import secrets
import time
import urllib.parse

CODE_LIFETIME = 600
DEFAULT_EXPIRES = 3600
UNRESERVED = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")
LOOPBACK_REDIRECT = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}/")


class State:
    def __init__(self, path):
        self.path = path
        self.lock_path = path + ".lock"

    def __enter__(self):
        self.lock = open(self.lock_path, "a+")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        try:
            with open(self.path, encoding="utf-8") as f:
                self.data = json.load(f)
        except (FileNotFoundError, ValueError):
            self.data = {}
        for k in ("codes", "access", "refresh"):
            self.data.setdefault(k, {})
        self.data.setdefault("requests", [])
        return self.data

    def __exit__(self, *exc):
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.data, f)
        os.replace(tmp, self.path)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()
        return False


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def form(handler):
    n = int(handler.headers.get("Content-Length") or 0)
    body = handler.rfile.read(n).decode("utf-8", "replace") if n else ""
    return {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}


def query(handler):
    q = urllib.parse.urlsplit(handler.path).query
    return {k: v[0] for k, v in urllib.parse.parse_qs(q, keep_blank_values=True).items()}


def send_json(handler, status, obj):
    body = json.dumps(obj).encode("utf-8")
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Cache-Control", "no-store")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def send_page(handler, status, text):
    body = ("<html><body>%s</body></html>" % text).encode("utf-8")
    handler.send_response(status)
    handler.send_header("Content-Type", "text/html; charset=utf-8")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def redirect(handler, location):
    handler.send_response(302)
    handler.send_header("Location", location)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def with_query(uri, params):
    parts = urllib.parse.urlsplit(uri)
    q = urllib.parse.urlencode(params)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path,
                                    (parts.query + "&" + q) if parts.query else q, ""))


def authorize(handler, state_file):
    q = query(handler)
    redirect_uri = q.get("redirect_uri", "")
    if (q.get("response_type") != "code" or not q.get("client_id") or not q.get("login_hint")
            or not LOOPBACK_REDIRECT.match(redirect_uri) or not q.get("scope")
            or q.get("code_challenge_method") != "S256" or not q.get("code_challenge")):
        send_page(handler, 400, "invalid authorization request")
        return
    behaviour = q.get("sorvadel_test", "")
    state = q.get("state")
    reply = {}
    if behaviour == "deny":
        reply = {"error": "access_denied", "error_description": "The user denied the request."}
    elif behaviour == "error":
        reply = {"error": "server_error"}
    else:
        code = "code-" + secrets.token_urlsafe(24)
        expires = int(q.get("sorvadel_test_expires", DEFAULT_EXPIRES))
        with State(state_file) as st:
            st["codes"][code] = {"client_id": q["client_id"], "redirect_uri": redirect_uri,
                                 "challenge": q["code_challenge"], "user": q["login_hint"],
                                 "scope": q["scope"], "expires_in": expires,
                                 "until": time.time() + CODE_LIFETIME}
        reply = {"code": code}
    if behaviour == "badstate":
        reply["state"] = "not-" + (state or "")
    elif behaviour != "nostate" and state is not None:
        reply["state"] = state
    target = redirect_uri
    if behaviour == "badpath":
        parts = urllib.parse.urlsplit(redirect_uri)
        target = urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path + "elsewhere", "", ""))
    redirect(handler, with_query(target, reply))


def issue(st, user, client_id, scope, expires):
    access = "at-" + secrets.token_urlsafe(24)
    refresh = "rt-" + secrets.token_urlsafe(24)
    st["access"][access] = {"user": user, "scope": scope, "exp": int(time.time()) + expires}
    st["refresh"][refresh] = {"user": user, "client_id": client_id, "scope": scope,
                              "expires_in": expires, "revoked": False}
    return {"access_token": access, "token_type": "Bearer", "expires_in": expires,
            "refresh_token": refresh, "scope": scope}


def token(handler, state_file):
    f = form(handler)
    grant = f.get("grant_type", "")
    bad = lambda what: send_json(handler, 400, {"error": "invalid_grant", "error_description": what})
    with State(state_file) as st:
        entry = {"grant_type": grant, "client_id": f.get("client_id", ""),
                 "client_secret": "client_secret" in f, "peer": handler.client_address[0],
                 "user": ""}
        st["requests"].append(entry)
        if not f.get("client_id"):
            send_json(handler, 400, {"error": "invalid_client"})
            return
        if grant == "authorization_code":
            c = st["codes"].pop(f.get("code", ""), None)
            if c is None:
                return bad("unknown or used code")
            entry["user"] = c["user"]
            if c["until"] < time.time():
                return bad("code expired")
            if c["client_id"] != f["client_id"] or c["redirect_uri"] != f.get("redirect_uri"):
                return bad("client_id or redirect_uri differ from the authorization request")
            verifier = f.get("code_verifier", "")
            if not UNRESERVED.match(verifier) or s256(verifier) != c["challenge"]:
                return bad("PKCE verification failed")
            send_json(handler, 200, issue(st, c["user"], c["client_id"], c["scope"], c["expires_in"]))
        elif grant == "refresh_token":
            r = st["refresh"].get(f.get("refresh_token", ""))
            if r is not None:
                entry["user"] = r["user"]
            if r is None or r["revoked"] or r["client_id"] != f["client_id"]:
                return bad("unknown or revoked refresh token")
            send_json(handler, 200, issue(st, r["user"], r["client_id"], r["scope"], r["expires_in"]))
        else:
            send_json(handler, 400, {"error": "unsupported_grant_type"})


def introspect(handler, state_file):
    f = form(handler)
    with State(state_file) as st:
        a = st["access"].get(f.get("token", ""))
        if a is None or a["exp"] <= time.time():
            send_json(handler, 200, {"active": False})
            return
        send_json(handler, 200, {"active": True, "username": a["user"], "scope": a["scope"],
                                 "exp": a["exp"], "token_type": "Bearer"})


def control(handler, state_file):
    f = form(handler)
    user = f.get("user", "")
    with State(state_file) as st:
        if f.get("action") == "revoke":
            for r in st["refresh"].values():
                if r["user"] == user:
                    r["revoked"] = True
        elif f.get("action") == "expire":
            for a in st["access"].values():
                if a["user"] == user:
                    a["exp"] = int(time.time()) - 1
        else:
            send_json(handler, 400, {"error": "unknown action"})
            return
    send_json(handler, 200, {"ok": True})


def handle(handler, method, state_file):
    """Answers an /oauth/ request; False when the path is not one of ours."""
    path = urllib.parse.urlsplit(handler.path).path
    if not path.startswith("/oauth/") or not state_file:
        return False
    name = path[len("/oauth/"):]
    if method == "GET" and name == "authorize":
        authorize(handler, state_file)
    elif method == "GET" and name == "requests":
        with State(state_file) as st:
            send_json(handler, 200, st["requests"])
    elif method == "POST" and name in ("token", "introspect", "control"):
        {"token": token, "introspect": introspect, "control": control}[name](handler, state_file)
    else:
        send_page(handler, 404 if method == "GET" else 405, "not found")
    return True
