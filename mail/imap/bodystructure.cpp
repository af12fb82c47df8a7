#include "mail/imap/bodystructure.h"

#include <string>

namespace imap {

namespace {

[[noreturn]] void refuse(const std::string &why)
{
    throw BodyStructureError("BODYSTRUCTURE cannot be used: " + why);
}

QByteArray lowerString(const Value &v, const char *what)
{
    if (!v.isString() && !v.isAtom()) refuse(std::string(what) + " is not a string");
    return v.bytes.toLower();
}

// body-fld-param: NIL or a list of name/value string pairs.
BodyPart::Params readParams(const Value &v)
{
    BodyPart::Params out;
    if (v.isNil()) return out;
    if (!v.isList() || v.items.size() % 2 != 0) refuse("parameters are not a list of pairs");
    for (size_t i = 0; i < v.items.size(); i += 2) {
        const Value &n = v.items[i];
        const Value &val = v.items[i + 1];
        if (!n.isString() || !(val.isString() || val.isNil())) refuse("a parameter is not a pair of strings");
        out.emplace_back(n.bytes.toLower(), val.bytes);
    }
    return out;
}

qint64 readNumber(const Value &v, const char *what)
{
    const std::optional<quint32> n = v.number();
    if (!n) refuse(std::string(what) + " is not a number");
    return qint64(*n);
}

// body-fld-dsp: NIL or (type params).
void readDisposition(const Value &v, BodyPart &p)
{
    if (v.isNil()) return;
    if (!v.isList() || v.items.size() != 2 || !v.items[0].isString()) refuse("the disposition is not (type params)");
    p.disposition = v.items[0].bytes;
    p.dispositionParams = readParams(v.items[1]);
}

QByteArray childSection(const QByteArray &parent, size_t index)
{
    const QByteArray n = QByteArray::number(qulonglong(index + 1));
    return parent.isEmpty() ? n : parent + '.' + n;
}

struct Reader {
    int parts = 0;

    BodyPart read(const Value &v, int depth)
    {
        if (depth > kMaxBodyDepth) refuse("parts nested deeper than " + std::to_string(kMaxBodyDepth) + " levels");
        if (++parts > kMaxBodyParts) refuse("more than " + std::to_string(kMaxBodyParts) + " parts");
        if (!v.isList() || v.items.empty()) refuse("a part is not a non-empty list");
        return v.items[0].isList() ? multipart(v, depth) : single(v, depth);
    }

    BodyPart multipart(const Value &v, int depth)
    {
        BodyPart p;
        p.kind = BodyPart::Kind::Multipart;
        p.type = "multipart";
        const auto &items = v.items;
        size_t i = 0;
        for (; i < items.size() && items[i].isList(); ++i) p.children.push_back(read(items[i], depth + 1));
        if (i >= items.size()) refuse("a multipart without subtype");
        p.subtype = lowerString(items[i++], "the multipart subtype");
        // body-ext-mpart: params [disposition [language [location ext*]]]
        if (i < items.size()) p.params = readParams(items[i++]);
        if (i < items.size()) readDisposition(items[i++], p);
        return p;
    }

    BodyPart single(const Value &v, int depth)
    {
        const auto &items = v.items;
        // type subtype params id description encoding size
        if (items.size() < 7) refuse("a part without its fields");
        BodyPart p;
        p.kind = BodyPart::Kind::Single;
        p.type = lowerString(items[0], "the media type");
        p.subtype = lowerString(items[1], "the media subtype");
        p.params = readParams(items[2]);
        if (!(items[3].isNil() || items[3].isString())) refuse("the content id is not a string");
        if (!(items[4].isNil() || items[4].isString())) refuse("the description is not a string");
        if (items[5].isNil()) p.encoding = "7bit";
        else p.encoding = lowerString(items[5], "the encoding");
        p.size = readNumber(items[6], "the size");
        size_t i = 7;
        const bool message = p.type == "message" && (p.subtype == "rfc822" || p.subtype == "global")
                             && items.size() >= 10 && items[7].isList() && items[8].isList();
        if (message) {
            // envelope body lines
            p.kind = BodyPart::Kind::Message;
            p.children.push_back(read(items[8], depth + 1));
            readNumber(items[9], "the line count");
            i = 10;
        } else if (p.type == "text") {
            if (items.size() < 8) refuse("a text part without its line count");
            readNumber(items[7], "the line count");
            i = 8;
        }
        // body-ext-1part: md5 [disposition [language [location ext*]]]
        if (i < items.size()) {
            if (!(items[i].isNil() || items[i].isString())) refuse("the MD5 is not a string");
            ++i;
        }
        if (i < items.size()) readDisposition(items[i], p);
        return p;
    }
};

// Part numbers: the parts of a multipart below its own number; the body of
// an enclosed message shares the message's number when it is a multipart
// (its parts are <message>.1 ...) and is <message>.1 otherwise.
void number(BodyPart &p, const QByteArray &section)
{
    p.section = section;
    if (p.isMultipart()) {
        for (size_t k = 0; k < p.children.size(); ++k) number(p.children[k], childSection(section, k));
    } else if (p.isMessage()) {
        BodyPart &inner = p.children.front();
        number(inner, inner.isMultipart() ? section : section + ".1");
    }
}

} // namespace

std::optional<QByteArray> BodyPart::param(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &[n, v] : params)
        if (n == lower) return v;
    return std::nullopt;
}

BodyPart parseBodyStructure(const Value &v)
{
    Reader r;
    BodyPart top = r.read(v, 0);
    // A message that is no multipart has its body as part 1.
    number(top, top.isMultipart() ? QByteArray() : QByteArray("1"));
    return top;
}

std::vector<const BodyPart *> preorder(const BodyPart &top)
{
    std::vector<const BodyPart *> out;
    std::vector<const BodyPart *> stack{&top};
    while (!stack.empty()) {
        const BodyPart *p = stack.back();
        stack.pop_back();
        out.push_back(p);
        for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

} // namespace imap
