#pragma once
// Entry functions of the fuzz targets, one per reader of outside input.
// Header-only on purpose: the libFuzzer programs (fuzzer_main.cpp, one per
// target) and the normal suite's TestFuzzRegressions both include it, so the
// regression inputs run through exactly the same code in both builds.
//
// Each entry takes the raw input bytes. Errors that a reader documents
// (ParseError, MessageError, std::runtime_error ...) are the expected answer
// to bad input and are caught here; anything else escapes and counts as a
// finding, as does a sanitizer report. Properties that must hold (round
// trips, agreement with a reference) throw fuzz::PropertyViolation.
#include "mail/web/feedparser.h"
#include "mail/imap/bodystructure.h"
#include "mail/imap/deflate.h"
#include "mail/imap/imapclient.h"
#include "mail/imap/imapparser.h"
#include "mail/imap/imapstream.h"
#include "mail/imap/pipeline.h"
#include "mail/extract/journal.h"
#include "mail/extract/leanread.h"
#include "mail/extract/matchers.h"
#include "mail/extract/message.h"
#include "mail/imap/proxyhandshake.h"
#include "mail/imap/utf7.h"
#include "utils/json2file.h"
#include "utils/translating.h"

#include "matchref.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <zlib.h>

#include <cstddef>
#include <set>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fuzz {

class PropertyViolation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

inline void check(bool ok, const std::string &what)
{
    if (!ok) throw PropertyViolation(what);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// ---- imap_response: server bytes as a socket delivers them.
//
// The stream goes through the client's own ResponseAssembler twice: whole, and
// in chunks whose sizes come from the input itself, as a socket may deliver
// them. Both must give the same responses (or the same limit error). Every
// response goes through the parser and the helpers the client applies to
// LIST, FETCH and CAPABILITY data. The whole input is also parsed as one
// response, as it is when it already is a single one.
// Hands the stream to f whole, or in chunks of 1 to `spread` bytes whose
// sizes come from the stream itself, as a socket may deliver it.
template <class F>
void forEachChunk(const QByteArray &stream, bool chunked, int spread, F f)
{
    int pos = 0;
    int k = 0;
    while (pos < stream.size()) {
        int n = stream.size() - pos;
        if (chunked) n = qMin(n, 1 + static_cast<unsigned char>(stream[k++ % stream.size()]) % spread);
        f(stream.mid(pos, n));
        pos += n;
    }
}

inline std::vector<QByteArray> assemble(const QByteArray &stream, bool chunked, bool *limit)
{
    std::vector<QByteArray> out;
    imap::ResponseAssembler a;
    *limit = false;
    try {
        forEachChunk(stream, chunked, 17, [&](const QByteArray &chunk) {
            a.feed(chunk);
            while (std::optional<QByteArray> r = a.next()) out.push_back(*r);
        });
    } catch (const imap::StreamError &) {
        *limit = true;
    }
    return out;
}

inline void touchValue(const imap::Value &v)
{
    (void)v.number();
    for (const imap::Value &k : v.items) touchValue(k);
}

// A BODYSTRUCTURE answer: the typed tree (numbers unique and non-empty,
// every part below the top numbered below its multipart), then lean reading
// with the header and the sections the same response carries.
inline void leanReading(const imap::Response &r)
{
    const imap::Value *v = imap::fetchItem(r, "BODYSTRUCTURE");
    if (!v) return;
    imap::BodyPart top;
    try {
        top = imap::parseBodyStructure(*v);
    } catch (const imap::BodyStructureError &) {
        return;
    }
    std::set<QByteArray> sections;
    for (const imap::BodyPart *p : imap::preorder(top)) {
        check(!p->isMultipart() || !p->children.empty(), "a multipart without parts");
        if (p->isMultipart() && p != &top) continue;  // shares its number with its message
        if (p == &top && p->isMultipart()) continue;
        check(!p->section.isEmpty() && sections.insert(p->section).second, "part numbers not unique");
    }
    const imap::Value *h = imap::fetchItem(r, "BODY[HEADER]");
    const QByteArray header = h ? h->bytes : QByteArray("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n");
    const lean::Plan plan = lean::plan(top, header);
    lean::Sections got;
    for (const QByteArray &section : plan.sections)
        if (const imap::Value *s = imap::fetchItem(r, "BODY[" + section + "]")) got[section] = s->bytes;
    try {
        (void)lean::read(top, header, got);
    } catch (const MessageError &) {
    }
}

inline void parseOneResponse(const QByteArray &resp)
{
    imap::Response r;
    try {
        r = imap::parseResponse(resp);
    } catch (const imap::ParseError &e) {
        check(e.offset() >= 0 && e.offset() <= resp.size(), "ParseError offset outside the response");
        return;
    }
    for (const imap::Value &v : r.data) touchValue(v);
    (void)imap::capabilities(r);
    if (const imap::Value *v = imap::fetchItem(r, "RFC822")) (void)v->isString();
    leanReading(r);
    if (r.name == "LIST" || r.name == "LSUB") {
        try {
            const imap::ListEntry e = imap::listEntry(r);
            (void)imap::decodeMailboxName(e.name);
        } catch (const imap::ParseError &) {
        }
    }
}

// The same stream as the answer to a pipeline of commands of every kind
// (whole messages, sizes, LIST, SEARCH, a SASL exchange, a store): every
// command ends exactly once, the byte budget never goes negative and is all
// given back once the results are released. With every command sent before
// the stream (no limits, nothing exclusive) the outcomes must not depend on
// how the stream was cut; with limits, what goes out next depends on when
// answers came, so only the invariants are checked.
struct DispatchSummary {
    std::vector<std::string> outcomes;
    bool operator==(const DispatchSummary &o) const { return outcomes == o.outcomes; }
};

inline DispatchSummary dispatch(const QByteArray &stream, bool chunked, bool limited)
{
    imap::Pipeline p(limited ? imap::Pipeline::Limits{4, 1 << 16} : imap::Pipeline::Limits{64, 0});
    std::vector<imap::CommandId> ids;
    for (quint32 uid : {1u, 2u, 3u}) ids.push_back(p.enqueue(imap::Client::fetchBody(uid, 40000)));
    ids.push_back(p.enqueue(imap::Client::fetchBodies({4, 5, 6}, 40000)));
    ids.push_back(p.enqueue(imap::Client::fetchSizes({1, 2, 3, 4, 5, 6, 7, 8})));
    imap::Command list;
    list.name = "LIST";
    list.collect = "LIST";
    ids.push_back(p.enqueue(list));
    imap::Command search;
    search.name = "UID SEARCH";
    search.collect = "SEARCH";
    ids.push_back(p.enqueue(search));
    imap::Command auth;
    auth.name = "AUTHENTICATE";
    auth.exclusive = limited;
    auth.continuation = [](const QByteArray &text) { return text.left(8); };
    ids.push_back(p.enqueue(auth));
    ids.push_back(p.enqueue(imap::Client::storeFlags({1, 2, 3}, "\\Seen")));
    (void)p.takeSendable();

    forEachChunk(stream, chunked, 23, [&](const QByteArray &chunk) {
        p.receive(chunk);
        (void)p.takeSendable();
        check(p.heldBytes() >= 0, "held bytes below zero");
    });
    p.fail(imap::Failure::of(imap::ErrorKind::ConnectionLost, QStringLiteral("end of input")));
    check(p.idle(), "commands left after the connection ended");
    DispatchSummary sum;
    for (imap::CommandId id : ids) {
        std::optional<imap::Result> r = p.take(id);
        check(bool(r), "a command ended without a result");
        check(!p.take(id), "a command ended twice");
        check((r->outcome == imap::Outcome::Lost) == bool(r->failure), "a lost command without its failure");
        std::string line = imap::outcomeName(r->outcome);
        for (const imap::FetchData &d : r->fetched)
            line += " " + std::to_string(d.uid) + ":" + std::to_string(d.item.bytes.size());
        line += " " + std::to_string(r->collected.size());
        sum.outcomes.push_back(line);
        p.release(id);
    }
    check(p.heldBytes() == 0, "budget not given back");
    return sum;
}

inline int imap_response(const uint8_t *data, size_t size)
{
    const QByteArray in = bytes(data, size);
    bool limitWhole = false;
    bool limitChunked = false;
    const std::vector<QByteArray> whole = assemble(in, false, &limitWhole);
    const std::vector<QByteArray> chunked = assemble(in, true, &limitChunked);
    check(whole == chunked && limitWhole == limitChunked, "responses depend on how the stream was cut");
    for (const QByteArray &resp : whole) parseOneResponse(resp);
    parseOneResponse(in);
    check(dispatch(in, false, false) == dispatch(in, true, false), "command results depend on how the stream was cut");
    (void)dispatch(in, true, true);
    return 0;
}

// ---- mailbox_name: LIST response to label name, modified UTF-7 both ways.
inline void checkNameRoundTrip(const QByteArray &encoded)
{
    const std::optional<QString> text = imap::decodeMailboxName(encoded);
    if (!text) return;
    const QByteArray again = imap::encodeMailboxName(*text);
    const std::optional<QString> text2 = imap::decodeMailboxName(again);
    check(text2 && *text2 == *text, "encode(decode(x)) does not decode to the same text");
}

inline int mailbox_name(const uint8_t *data, size_t size)
{
    const QByteArray in = bytes(data, size);
    // The bytes as an encoded name, alone and as the name of a LIST line.
    checkNameRoundTrip(in);
    try {
        const imap::ListEntry e = imap::listEntry(imap::parseResponse("* LIST (\\HasNoChildren) \"/\" " + in));
        checkNameRoundTrip(e.name);
    } catch (const imap::ParseError &) {
    }
    // The bytes as UTF-16 text: every valid string survives encode/decode,
    // and its encoded form is printable ASCII.
    const QString s(reinterpret_cast<const QChar *>(data), int(size / 2));
    if (s.isValidUtf16()) {
        const QByteArray enc = imap::encodeMailboxName(s);
        for (char c : enc) check(c >= 0x20 && c <= 0x7e, "encoded name holds a byte outside printable ASCII");
        const std::optional<QString> dec = imap::decodeMailboxName(enc);
        check(dec && *dec == s, "decode(encode(s)) != s");
    }
    return 0;
}

// ---- message: a FETCH literal through everything extraction does with it.
inline int message(const uint8_t *data, size_t size)
{
    const QByteArray raw = bytes(data, size);
    try {
        const MessageTexts t = message::read_message(raw);
        (void)message::make_progress_info(t, 1, 1);
        (void)message::make_found_item(QStringLiteral("a@b.cd"), QStringLiteral("INBOX"), t);
        const QString cut = message::leading_code_points(t.body, 150);
        check(cut.isEmpty() || !cut.back().isHighSurrogate() || cut == t.body,
              "leading_code_points splits a surrogate pair");
    } catch (const MessageError &) {
    }
    (void)message::header_text(raw, "Subject");
    (void)message::decode_base64(raw);
    (void)message::decode_quoted_printable(raw);
    (void)message::decode_uuencode(raw);
    const QString mixed = message::decode_utf8_latin1_bytes(raw);
    if (message::is_valid_utf8(raw.constData(), std::size_t(raw.size()))) {
        // The toolkit drops a leading byte-order mark; the message reader keeps it.
        QString utf8 = QString::fromUtf8(raw.constData(), raw.size());
        if (raw.startsWith("\xEF\xBB\xBF")) utf8.prepend(QChar(0xFEFF));
        check(mixed == utf8, "valid UTF-8 not decoded as UTF-8");
    }
    (void)message::decode_body(raw);
    return 0;
}

// ---- message_agreement: the streaming reader against GMime's parse.
//
// Wherever the streaming reader takes a message on, its texts must be those
// GMime's reading gives for the same bytes, and GMime's part walk must not
// throw; the same for the message's first bytes (read_message_prefix), cut
// at the end, in the middle and at a point the input's first byte picks.
// The quoted-printable decoder must decode the input as GMime's does.
inline bool sameTexts(const MessageTexts &a, const MessageTexts &b)
{
    return a.subject == b.subject && a.from == b.from && a.to == b.to && a.cc == b.cc && a.bcc == b.bcc
           && a.body == b.body;
}

inline int message_agreement(const uint8_t *data, size_t size)
{
    const QByteArray raw = bytes(data, size);
    check(message::decode_quoted_printable(raw) == message::detail::decode_quoted_printable_gmime(raw),
          "quoted-printable decoded otherwise than GMime does");
    if (const std::optional<MessageTexts> s = message::detail::read_message_streaming(raw)) {
        MessageTexts g;
        try {
            g = message::detail::read_message_gmime(raw);
        } catch (const MessageError &) {
            check(false, "GMime's walk throws where the streaming reader took the message on");
        }
        check(sameTexts(*s, g), "the streaming reader and GMime read the message differently");
    }
    const int n = int(size);
    for (const int cut : {n, n / 2, size ? int(data[0]) * n / 256 : 0}) {
        const QByteArray prefix = raw.left(cut);
        const auto s = message::detail::read_message_prefix_streaming(prefix);
        if (!s) continue;
        std::optional<MessageTexts> g;
        try {
            g = message::detail::read_message_prefix_gmime(prefix);
        } catch (const MessageError &) {
            check(false, "GMime's walk throws on first bytes the streaming reader took on");
        }
        check(bool(*s) == bool(g) && (!g || sameTexts(**s, *g)),
              "the streaming reader and GMime decide the first bytes differently");
    }
    return 0;
}

// ---- matchers: each data kind against the backtracking reference.
//
// Short texts over an alphabet rich in what the patterns care about: ASCII
// bytes stand for themselves, others pick a non-ASCII digit, white-space or
// letter.
inline std::u32string matcherText(const uint8_t *data, size_t size)
{
    static const char32_t kOther[] = {0x0660, 0x0669, 0x00A0, 0x2028, 0x3000, 0x0085, 0x00E9, 0x00B2,
                                      0x2160, 0x1680, 0xFF10, 0x4E00, 0x0301, 0x200B, 0x1D7CE, 0x00BD};
    std::u32string t;
    for (size_t i = 0; i < size && t.size() < 48; ++i)
        t += data[i] < 0x80 ? char32_t(data[i]) : kOther[data[i] & 15];
    return t;
}

inline int matcher_agreement(const uint8_t *data, size_t size)
{
    const std::u32string t = matcherText(data, size);
    for (const auto kind : {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone}) {
        const auto got = matchers::find_spans(kind, t);
        const auto want = matchref::find_spans(kind, t);
        check(got == want, std::string(matchers::kind_name(kind)) + ": spans differ from the backtracking reference");
    }
    // The QString entry: values are the texts of the spans.
    const QString q = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const std::u32string cps = matchers::to_code_points(q);
    for (const auto kind : {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone}) {
        const QStringList values = matchers::find_all(kind, q);
        const auto spans = matchers::find_spans(kind, cps);
        check(values.size() == int(spans.size()), "find_all and find_spans disagree on the count");
        for (int i = 0; i < values.size(); ++i)
            check(values[i] == matchers::from_code_points(cps.data() + spans[i].first, spans[i].second - spans[i].first),
                  "find_all value is not the span's text");
    }
    return 0;
}

// ---- csv_translation: a language file's bytes, read as the translator does.
inline int csv_translation(const uint8_t *data, size_t size)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForMib(106)->toUnicode(reinterpret_cast<const char *>(data), int(size), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) return 0;
    QList<QStringList> rows = utils::parse_csv(text);
    if (rows.isEmpty()) return 0;
    rows.removeFirst();
    utils::translating t;
    t.translated_text = rows;
    for (const QStringList &row : rows)
        if (!row.isEmpty()) (void)t.convert(row.first());
    (void)utils::fill(text.left(200), {QStringLiteral("1"), QStringLiteral("{}")});
    return 0;
}

// ---- json_config: the configuration file's bytes, parsed as file2json does;
// what parses survives the written form (json2file's dump) unchanged.
inline int json_config(const uint8_t *data, size_t size)
{
    ordered_json j;
    try {
        j = bytes2json(bytes(data, size));
    } catch (const std::runtime_error &) {
        return 0;
    }
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (it->is_string()) (void)QString::fromStdString(it->get_ref<const std::string &>());
    }
    std::string written;
    try {
        written = j.dump(4, ' ', true);
    } catch (const nlohmann::json::exception &) {
        return 0;
    }
    check(ordered_json::parse(written) == j, "the written form does not read back the same");
    return 0;
}

// ---- feed: the documents feed as downloaded text.
inline int feed(const uint8_t *data, size_t size)
{
    try {
        const QVector<DocLink> docs = parse_feed(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));
        check(docs.size() <= kMaxFeedDocs, "more documents than the feed limit");
    } catch (const std::runtime_error &) {
    }
    return 0;
}

// ---- proxy_reply: the proxy's answer, as it arrives byte by byte. The first
// byte picks the protocol; the lengths the reader asks for must grow
// consistently and never exceed what it then checks.
inline int proxy_reply(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray in = bytes(data + 1, size - 1);
    try {
        switch (data[0] % 4) {
        case 0: {
            int head = -1;
            for (int n = 0; n <= in.size() && head < 0; ++n) {
                head = proxywire::httpReplyHeadLength(in.left(n));
                check(head <= n, "HTTP head longer than the bytes read");
                if (n > proxywire::kMaxHttpReplyHead + 4) break;
            }
            if (head >= 0) proxywire::checkHttpConnectReply(in.left(head));
            break;
        }
        case 1: {
            const int len = proxywire::socks4ReplyLength(in.left(1));
            check(len == proxywire::kSocks4ReplyLength, "SOCKS4 reply length");
            if (in.size() >= len) proxywire::checkSocks4Reply(in.left(len));
            break;
        }
        case 2: {
            const int len = proxywire::socks5MethodReplyLength(in.left(1));
            check(len == proxywire::kSocks5MethodReplyLength, "SOCKS5 method reply length");
            if (in.size() >= len) proxywire::checkSocks5MethodReply(in.left(len));
            break;
        }
        default: {
            int len = 0;
            int n = 0;
            // Read until the reader knows the whole length, as the socket loop does.
            while (true) {
                len = proxywire::socks5ConnectReplyLength(in.left(n));
                check(len > 0 && len <= 4 + 1 + 255 + 2 && len >= n, "SOCKS5 connect reply length");
                if (n >= len || n >= in.size()) break;
                n = qMin(len, in.size());
            }
            if (in.size() >= len) {
                const proxywire::BoundAddress a = proxywire::parseSocks5ConnectReply(in.left(len));
                (void)a;
            }
            (void)proxywire::socks5ReplyText(data[0]);
            break;
        }
        }
    } catch (const std::runtime_error &) {
    }
    return 0;
}

// ---- lean_reader: what lean reading gets from a server, in pieces. The
// input is split at NUL NUL into a BODYSTRUCTURE value, the header block,
// the first bytes of the body as a partial answer, and "SECTION=bytes"
// answers. The structure is parsed and planned; the answers are read by the
// plan (parts) and as a prefix. First bytes that decide the texts decide
// them as the whole message of exactly those bytes is read.
inline int lean_reader(const uint8_t *data, size_t size)
{
    const QByteArray input = bytes(data, size);
    QList<QByteArray> fields;
    for (int from = 0;;) {
        const int at = input.indexOf(QByteArray("\0\0", 2), from);
        fields << input.mid(from, at < 0 ? -1 : at - from);
        if (at < 0) break;
        from = at + 2;
    }
    while (fields.size() < 3) fields << QByteArray();
    const QByteArray header = fields[1];
    const QByteArray prefix = fields[2];
    try {
        if (std::optional<MessageTexts> t = lean::readPrefix(header, prefix)) {
            const MessageTexts whole = message::read_message(header + prefix);
            check(t->subject == whole.subject && t->from == whole.from && t->to == whole.to && t->cc == whole.cc
                      && t->bcc == whole.bcc && t->body == whole.body,
                  "a prefix decided other texts than the whole message of its bytes");
        }
    } catch (const MessageError &) {
    }
    imap::Value structure;
    try {
        imap::Response r = imap::parseResponse("* 1 FETCH (BODYSTRUCTURE " + fields[0] + ")\r\n");
        const imap::Value *v = imap::fetchItem(r, "BODYSTRUCTURE");
        if (!v) return 0;
        structure = *v;
    } catch (const imap::ParseError &) {
        return 0;
    }
    imap::BodyPart top;
    try {
        top = imap::parseBodyStructure(structure);
    } catch (const imap::BodyStructureError &) {
        return 0;
    }
    const lean::Plan plan = lean::plan(top, header);
    lean::Sections got;
    for (int i = 3; i < fields.size(); ++i) {
        const int eq = fields[i].indexOf('=');
        if (eq > 0) got[fields[i].left(eq)] = fields[i].mid(eq + 1);
    }
    // The plan's own sections answered from what the input gives, in order.
    int next = 3;
    for (const QByteArray &section : plan.sections)
        if (!got.count(section) && next < fields.size()) got[section] = fields[next++];
    try {
        QByteArray why;
        (void)lean::read(top, header, got, &why);
    } catch (const MessageError &) {
    }
    return 0;
}

// ---- journal_loader: a run journal's file as found on disk, opened for a
// run that does not delete and for one that does (with a key the file was
// never written with): nothing crashes, and a deleting run never gets an
// unfinished run out of a file it cannot check.
inline int journal_loader(const uint8_t *data, size_t size)
{
    // In memory where the system has it: the loader, not the disk, is tested.
    static const QString dir = [] {
        const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString d = base + QStringLiteral("/sorvadel-fuzz-journal-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(d);
        return d;
    }();
    const QString path = dir + QStringLiteral("/Sorvadel_journal.sqlite");
    for (bool deleting : {false, true}) {
        // A set-aside file from the pass before goes, and what SQLite kept beside it.
        for (const QString &f : QDir(dir).entryList(QDir::Files)) QFile::remove(dir + QLatin1Char('/') + f);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(bytes(data, size));
        f.close();
        extract::RunIdentity id;
        id.account = QStringLiteral("me@example.com");
        id.host = QStringLiteral("imap.example.com");
        id.labels = QStringList{QStringLiteral("INBOX"), QStringLiteral("Archive")};
        id.fields = searchtext::fields_from_letters(QStringLiteral("sfb"));
        id.deleteAfter = deleting;
        extract::Journal j(path, QByteArray(extract::Journal::kKeyBytes, 'k'));
        const extract::Journal::Opened o = j.open(id);
        if (o.state == extract::Journal::State::Unfinished) {
            const extract::ResumeState &r = j.resumeState();
            check(r.labels.size() == size_t(id.labels.size()), "an unfinished run of other labels");
            // MACs under a key no file was written with never check out,
            // so a deleting run finds nothing it would act on.
            bool actsOnNothing = r.seen.isEmpty();
            for (const extract::LabelMark &m : r.labels) actsOnNothing = actsOnNothing && m.flagged.empty() && m.unflagged.empty();
            check(!deleting || actsOnNothing, "a deleting run trusts an unchecked journal");
            (void)j.labelOpened(0, 1);
        }
    }
    return 0;
}

// ---- inflate: COMPRESS=DEFLATE data as read from the socket, in chunks
// whose sizes come from the input: the pieces handed on are never larger
// than promised, and together they are what zlib itself inflates of the
// same bytes (or the stream is refused).
inline int inflate(const uint8_t *data, size_t size)
{
    const QByteArray wire = bytes(data, size);
    QByteArray reference;
    bool referenceFailed = false;
    {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(wire.constData()));
        z.avail_in = uInt(wire.size());
        static char buf[65536];
        for (;;) {
            z.next_out = reinterpret_cast<Bytef *>(buf);
            z.avail_out = sizeof buf;
            const int rc = ::inflate(&z, Z_SYNC_FLUSH);
            reference.append(buf, int(sizeof buf - z.avail_out));
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                referenceFailed = true;
                break;
            }
            if (z.avail_in == 0 && z.avail_out != 0) break;
            if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
        }
        inflateEnd(&z);
    }
    imap::DeflateLink link;
    QByteArray out;
    bool refused = false;
    try {
        forEachChunk(wire, true, 1024, [&](const QByteArray &chunk) {
            link.decompress(chunk, [&](const QByteArray &piece) {
                check(piece.size() <= imap::DeflateLink::kPieceBytes, "a piece larger than promised");
                out += piece;
            });
        });
    } catch (const imap::StreamError &) {
        refused = true;
    }
    if (!refused && !referenceFailed) check(out == reference, "inflated bytes differ from zlib's");
    if (refused) check(referenceFailed || reference.startsWith(out), "refused a stream zlib reads");
    return 0;
}

// ---- the list, by name: the fuzzer programs and the regression test pick
// their entry here.
struct Target {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

inline const std::vector<Target> &targets()
{
    static const std::vector<Target> all = {
        {"imap_response", imap_response}, {"mailbox_name", mailbox_name},
        {"message", message},             {"message_agreement", message_agreement},
        {"matcher_agreement", matcher_agreement},
        {"csv_translation", csv_translation}, {"json_config", json_config},
        {"feed", feed},                   {"proxy_reply", proxy_reply},
        {"lean_reader", lean_reader},     {"journal_loader", journal_loader},
        {"inflate", inflate},
    };
    return all;
}

} // namespace fuzz
