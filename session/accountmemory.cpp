#include "session/accountmemory.h"

#include "utils/settingsstore.h"

#include <QSet>

namespace {

// Keys of the field switches, in the order of the window's field items.
const char *const kFieldKeys[] = {"subject", "from", "to", "body", "cc", "bcc"};

bool *fieldSwitch(searchtext::Fields &f, int i)
{
    bool *const switches[] = {&f.subject, &f.from, &f.to, &f.body, &f.cc, &f.bcc};
    return switches[i];
}

ordered_json jtext(const QString &s)
{
    return s.toStdString();
}

// `entry` first, then the stored entries of other accounts (those that
// differ from it in `where` or "account"), at most `limit` in all.
ordered_json latestFirst(const ordered_json &stored, const ordered_json &entry, const char *where, int limit)
{
    ordered_json list = ordered_json::array({entry});
    for (const ordered_json &e : stored) {
        if (int(list.size()) >= limit) break;
        if (e.is_object() && e.value(where, ordered_json()) == entry[where] &&
            e.value("account", ordered_json()) == entry["account"])
            continue;
        list.push_back(e);
    }
    return list;
}

// The first stored object whose `where` and "account" are these.
const ordered_json *findEntry(const ordered_json &stored, const char *where, const QString &whereValue,
                              const QString &account)
{
    const ordered_json w = jtext(whereValue), a = jtext(account);
    for (const ordered_json &e : stored)
        if (e.is_object() && e.value(where, ordered_json()) == w && e.value("account", ordered_json()) == a) return &e;
    return nullptr;
}

QSet<QString> texts(const ordered_json &entry, const char *key)
{
    QSet<QString> out;
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_array())
        for (const ordered_json &v : *it)
            if (v.is_string()) out.insert(QString::fromStdString(v.get<std::string>()));
    return out;
}

// A date stored as YYYY-MM-DD; null when absent or unreadable.
QDate dateAt(const ordered_json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return QDate();
    return QDate::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODate);
}

QString wayAccount(const QString &account)
{
    return account.trimmed().toLower();
}

} // namespace

std::optional<Choices> AccountMemory::choices(const QString &server, const QString &account) const
{
    const ordered_json stored = m_settings.rememberedChoices();
    const ordered_json *e = findEntry(stored, "server", server, account);
    if (!e) return std::nullopt;
    Choices c;
    // The labels in the order stored; each one once.
    const auto labels = e->find("labels");
    if (labels != e->end() && labels->is_array())
        for (const ordered_json &v : *labels)
            if (v.is_string() && !c.labels.contains(QString::fromStdString(v.get<std::string>())))
                c.labels << QString::fromStdString(v.get<std::string>());
    const QSet<QString> fields = texts(*e, "fields");
    for (int i = 0; i < 6; ++i) *fieldSwitch(c.fields, i) = fields.contains(QLatin1String(kFieldKeys[i]));
    const auto kind = e->find("datakind");
    if (kind != e->end() && kind->is_string())
        for (const matchers::DataKind k : {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone})
            if (kind->get<std::string>() == matchers::kind_name(k)) c.kind = k;
    c.since = dateAt(*e, "since");
    c.before = dateAt(*e, "before");
    return c;
}

void AccountMemory::rememberChoices(const QString &server, const QString &account, const Choices &choices)
{
    ordered_json labels = ordered_json::array();
    for (const QString &l : choices.labels) labels.push_back(jtext(l));
    ordered_json fields = ordered_json::array();
    searchtext::Fields f = choices.fields;
    for (int i = 0; i < 6; ++i)
        if (*fieldSwitch(f, i)) fields.push_back(kFieldKeys[i]);
    ordered_json entry = ordered_json::object();
    entry["server"] = jtext(server);
    entry["account"] = jtext(account);
    entry["labels"] = labels;
    entry["fields"] = fields;
    entry["datakind"] = matchers::kind_name(choices.kind);
    // Only the ends that are set.
    if (choices.since.isValid()) entry["since"] = choices.since.toString(Qt::ISODate).toStdString();
    if (choices.before.isValid()) entry["before"] = choices.before.toString(Qt::ISODate).toStdString();
    m_settings.setRememberedChoices(latestFirst(m_settings.rememberedChoices(), entry, "server", kRememberedAccounts));
}

std::optional<SignInWay> AccountMemory::signInWay(const QString &providerKey, const QString &account) const
{
    const ordered_json stored = m_settings.signInWays();
    const ordered_json *e = findEntry(stored, "provider", providerKey, wayAccount(account));
    if (!e) return std::nullopt;
    const ordered_json way = e->value("way", ordered_json());
    if (way == "browser") return SignInWay::Browser;
    if (way == "app_password") return SignInWay::AppPassword;
    return std::nullopt;
}

void AccountMemory::rememberSignInWay(const QString &providerKey, const QString &account, SignInWay way)
{
    if (providerKey.isEmpty() || wayAccount(account).isEmpty()) return;
    ordered_json entry = ordered_json::object();
    entry["provider"] = jtext(providerKey);
    entry["account"] = jtext(wayAccount(account));
    entry["way"] = way == SignInWay::Browser ? "browser" : "app_password";
    m_settings.setSignInWays(latestFirst(m_settings.signInWays(), entry, "provider", kRememberedAccounts));
}
