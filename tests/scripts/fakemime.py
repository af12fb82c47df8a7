"""The MIME side of the scripted IMAP server (fakeimap.py, scenario "mime"):
messages split into their parts as an IMAP server does, their BODYSTRUCTURE
and the bytes of a section (HEADER, TEXT, 2, 2.MIME, 2.HEADER, 2.1 ...).
Written for well-formed messages, as the tests and the benchmark make them;
the scenarios distort the answers on purpose where a test asks for it.
"""
import re


def split_header(raw):
    """(header block with its empty line, body)."""
    if raw.startswith(b"\r\n"):
        return b"\r\n", raw[2:]
    at = raw.find(b"\r\n\r\n")
    if at < 0:
        return raw, b""
    return raw[:at + 4], raw[at + 4:]


def header_value(header, name):
    """The first header of that name, unfolded, or None."""
    m = re.search(rb"(?im)^" + re.escape(name) + rb"[ \t]*:(.*(?:\r\n[ \t].*)*)", header)
    if not m:
        return None
    return re.sub(rb"\r\n[ \t]", b" ", m.group(1)).strip()


def parse_params(text):
    """'type/sub; a=b; c="d"' -> (value, [(name, value)])."""
    parts = re.findall(rb'(?:[^;"]|"(?:[^"\\]|\\.)*")+', text)
    value = parts[0].strip() if parts else b""
    params = []
    for p in parts[1:]:
        name, _, v = p.strip().partition(b"=")
        v = v.strip()
        if v.startswith(b'"') and v.endswith(b'"') and len(v) >= 2:
            v = re.sub(rb"\\(.)", rb"\1", v[1:-1])
        if name:
            params.append((name.strip().lower(), v))
    return value, params


class Part:
    def __init__(self, header, body, default_type=b"text/plain"):
        self.header = header
        self.body = body
        ct = header_value(header, b"Content-Type")
        value, self.params = parse_params(ct) if ct else (default_type, [])
        if value.count(b"/") != 1:
            value, self.params = b"text/plain", []
        self.type, self.subtype = [x.strip().lower() for x in value.split(b"/")]
        cte = header_value(header, b"Content-Transfer-Encoding")
        self.encoding = cte.lower() if cte else b"7bit"
        disp = header_value(header, b"Content-Disposition")
        self.disposition = parse_params(disp) if disp else None
        self.children = []
        self.message = None
        if self.type == b"multipart":
            self.split(dict(self.params).get(b"boundary"))
        elif (self.type, self.subtype) == (b"message", b"rfc822"):
            self.message = Message(body)

    def split(self, boundary):
        if not boundary:
            return
        delim = b"--" + boundary
        lines = self.body.split(b"\r\n")
        starts = []
        pos = 0
        for i, line in enumerate(lines):
            stripped = line.rstrip(b" \t")
            if stripped == delim or stripped == delim + b"--":
                starts.append((pos, len(line), stripped.endswith(b"--") and stripped != delim))
            pos += len(line) + 2
        for k, (at, length, final) in enumerate(starts):
            if final:
                break
            begin = at + length + 2
            end = starts[k + 1][0] - 2 if k + 1 < len(starts) else len(self.body)
            header, body = split_header(self.body[begin:max(begin, end)])
            default = b"message/rfc822" if self.subtype == b"digest" else b"text/plain"
            self.children.append(Part(header, body, default))

    def lines(self):
        return self.body.count(b"\r\n")


class Message:
    def __init__(self, raw):
        self.raw = raw
        header, body = split_header(raw)
        self.header = header
        self.text = body
        self.top = Part(header, body)


def q(b):
    return b'"' + b.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def plist(params, upper):
    if not params:
        return b"NIL"
    return b"(" + b" ".join(q(n.upper() if upper else n) + b" " + q(v) for n, v in params) + b")"


def structure(part, flags):
    """BODYSTRUCTURE of a part as an IMAP server writes it."""
    upper = "bs-upper" in flags
    up = (lambda b: b.upper()) if upper else (lambda b: b)
    if part.type == b"multipart" and part.children:
        return (b"(" + b"".join(structure(c, flags) for c in part.children) + b" " + q(up(part.subtype)) + b" "
                + plist(part.params, upper) + b" NIL NIL NIL)")
    ctype, sub = part.type, part.subtype
    if "bs-lie" in flags and (ctype, sub) == (b"text", b"html"):
        ctype, sub = b"text", b"plain"  # the summary says otherwise than the part's header
    disp = b"NIL"
    if part.disposition:
        disp = b"(" + q(up(part.disposition[0])) + b" " + plist(part.disposition[1], upper) + b")"
    fields = (q(up(ctype)) + b" " + q(up(sub)) + b" " + plist(part.params, upper) + b" NIL NIL "
              + q(up(part.encoding)) + b" " + b"%d" % len(part.body))
    if part.message is not None:
        env = b"(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)"
        return (b"(" + fields + b" " + env + b" " + structure(part.message.top, flags) + b" %d" % part.lines()
                + b" NIL " + disp + b" NIL NIL)")
    if ctype == b"text":
        return b"(" + fields + b" %d NIL " % part.lines() + disp + b" NIL NIL)"
    return b"(" + fields + b" NIL " + disp + b" NIL NIL)"


def section(msg, spec):
    """The bytes of BODY[spec], or None when there is no such part."""
    spec = spec.upper()
    if spec == b"":
        return msg.raw
    if spec == b"HEADER":
        return msg.header
    if spec == b"TEXT":
        return msg.text
    names = spec.split(b".")
    tail = None
    if names[-1] in (b"MIME", b"HEADER", b"TEXT"):
        tail = names.pop()
    node = msg.top
    part = None
    for n in names:
        if not n.isdigit():
            return None
        k = int(n)
        if node is None:
            return None
        if node.type == b"multipart" and node.children:
            if not 1 <= k <= len(node.children):
                return None
            part = node.children[k - 1]
        elif k == 1:
            part = node  # the body of a message that is no multipart
        else:
            return None
        node = part.message.top if part.message is not None else part
    if tail == b"MIME":
        return part.header
    if tail in (b"HEADER", b"TEXT"):
        if part.message is None:
            return None
        return part.message.header if tail == b"HEADER" else part.message.text
    return part.body
