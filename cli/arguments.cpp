/*
 * Turns the words after the program's name into one checked Arguments, or into an error line and
 * no arguments. parse_arguments walks the list from left to right: it looks each option up in
 * kOptions and has apply store the value, with parse_proxy taking the value of --proxy. The first
 * bad word ends the walk. Rules that join several options, such as the order of the two dates,
 * wait until the walk is over, since options and labels may come in any order.
 */
#include "cli/arguments.h"

#include "cli/clitext.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace cli {

namespace {

enum class Opt {
    Host, User, PasswordFile, CaFile, Proxy, ProxyPasswordFile, Kind, Fields, Since, Before, Output, Format, Delete, Resume,
    Quiet, Verbose, Help, Version
};

// One row of the option table. takesValue decides whether the parser consumes a value, and
// extractOnly makes the option an error with the labels command.
struct OptionSpec {
    const char *name;  // without the dashes
    char shortName;    // 0: none
    Opt opt;
    bool takesValue;
    bool extractOnly;
};

// A new option needs a row here, an Opt value and a case in apply. The lookups return pointers
// into this array, which stay valid for the whole run.
const OptionSpec kOptions[] = {
    {"host", 0, Opt::Host, true, false},
    {"user", 0, Opt::User, true, false},
    {"password-file", 0, Opt::PasswordFile, true, false},
    {"cafile", 0, Opt::CaFile, true, false},
    {"proxy", 0, Opt::Proxy, true, false},
    {"proxy-password-file", 0, Opt::ProxyPasswordFile, true, false},
    {"kind", 0, Opt::Kind, true, true},
    {"fields", 0, Opt::Fields, true, true},
    {"since", 0, Opt::Since, true, true},
    {"before", 0, Opt::Before, true, true},
    {"output", 0, Opt::Output, true, true},
    {"format", 0, Opt::Format, true, true},
    {"delete", 0, Opt::Delete, false, true},
    {"resume", 0, Opt::Resume, false, true},
    {"quiet", 'q', Opt::Quiet, false, false},
    {"verbose", 0, Opt::Verbose, false, false},
    {"help", 'h', Opt::Help, false, false},
    {"version", 0, Opt::Version, false, false},
};

const OptionSpec *findLong(const QString &name)
{
    for (const OptionSpec &o : kOptions)
        if (name == QLatin1String(o.name)) return &o;
    return nullptr;
}

// The shortName test skips rows whose 0 means that they have no short form.
const OptionSpec *findShort(QChar c)
{
    for (const OptionSpec &o : kOptions)
        if (o.shortName && c == QLatin1Char(o.shortName)) return &o;
    return nullptr;
}

QString dashed(const OptionSpec &o)
{
    return QStringLiteral("--") + QLatin1String(o.name);
}

// The accepted words come from matchers::kind_name, so they follow that function's spelling; the
// comparison is case-sensitive.
std::optional<matchers::DataKind> kindNamed(const QString &text)
{
    for (const matchers::DataKind k : {matchers::DataKind::Email, matchers::DataKind::Zip, matchers::DataKind::Phone})
        if (text == QLatin1String(matchers::kind_name(k))) return k;
    return std::nullopt;
}

// Case matters, as b is the body and B is Bcc. Repeated letters pass.
bool validFieldLetters(const QString &letters)
{
    // Without this test an empty value would pass, because the loop below would find nothing to
    // object to.
    if (letters.isEmpty()) return false;
    for (const QChar c : letters)
        if (!QStringLiteral("sftbcB").contains(c)) return false;
    return true;
}

// Has to name the same letters as validFieldLetters, or the default would differ from what
// --fields can ask for.
searchtext::Fields allFields()
{
    return searchtext::fields_from_letters(QStringLiteral("sftbcB"));
}

// A calendar date written YYYY-MM-DD; null for anything else.
QDate isoDate(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // The pattern fixes the shape and fromString checks the calendar: 2024-02-30 matches the
    // pattern but still gives an invalid date.
    return form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// One option with its value applied to `a`; false and the reason in `error`.
bool apply(const OptionSpec &o, const QString &value, Arguments &a, QString &error)
{
    switch (o.opt) {
    case Opt::Host: a.host = value; break;
    case Opt::User: a.user = value; break;
    case Opt::PasswordFile: a.passwordFile = value; break;
    case Opt::CaFile: a.caFile = value; break;
    // parse_proxy writes its own message, so its result is passed straight on.
    case Opt::Proxy: return parse_proxy(value, &a.proxy, &error);
    case Opt::ProxyPasswordFile: a.proxyPasswordFile = value; break;
    case Opt::Kind: {
        const std::optional<matchers::DataKind> k = kindNamed(value);
        if (!k) {
            error = tr_("--kind takes email, zip or phone, not “{}”.", {value});
            return false;
        }
        a.kind = *k;
        break;
    }
    case Opt::Fields:
        if (!validFieldLetters(value)) {
            error = tr_("--fields takes the letters s (Subject), f (From), t (To), b (body), c (Cc) and B (Bcc), not “{}”.", {value});
            return false;
        }
        a.fields = searchtext::fields_from_letters(value);
        break;
    case Opt::Since:
    // Both dates share the check, and dashed(o) puts the right option name into the message.
    case Opt::Before: {
        const QDate d = isoDate(value);
        if (!d.isValid()) {
            error = tr_("{} takes a date written YYYY-MM-DD, for example 2024-03-31, not “{}”.", {dashed(o), value});
            return false;
        }
        (o.opt == Opt::Since ? a.since : a.before) = d;
        break;
    }
    case Opt::Output: a.output = value; break;
    case Opt::Format:
        if (value == QLatin1String("jsonl")) {
            a.format = OutputFormat::JsonLines;
        } else if (value == QLatin1String("csv")) {
            a.format = OutputFormat::Csv;
        } else {
            error = tr_("--format takes jsonl or csv, not “{}”.", {value});
            return false;
        }
        break;
    case Opt::Delete: a.deleteAfter = true; break;
    case Opt::Resume: a.resume = true; break;
    case Opt::Quiet: a.quiet = true; break;
    case Opt::Verbose: a.verbose = true; break;
    case Opt::Help: a.command = Command::Help; break;
    case Opt::Version: a.command = Command::Version; break;
    }
    return true;
}

} // namespace

bool parse_proxy(const QString &text, ProxyChoice *choice, QString *error)
{
    // Set before any check, so after a failure the choice looks the same as for "none". Callers
    // must go by the return value.
    choice->given = true;
    choice->proxy.reset();
    if (text == QLatin1String("none")) return true;
    const QString usage =
        tr_("--proxy takes socks5://, socks4:// or http:// with a host and a port, for example socks5://127.0.0.1:1080 or http://user@proxy.example:3128, or none.");
    const QUrl url(text, QUrl::StrictMode);
    // A password on the command line is there for every user to read (ps,
    // /proc, the shell's history): refused before anything else is said.
    if (!url.password().isEmpty()) {
        *error = tr_("--proxy takes no password: give it with --proxy-password-file FILE.");
        return false;
    }
    netstate::Proxy p;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("socks5")) p.kind = netstate::ProxyKind::Socks5;
    else if (scheme == QLatin1String("socks4")) p.kind = netstate::ProxyKind::Socks4;
    else if (scheme == QLatin1String("http")) p.kind = netstate::ProxyKind::Http;
    else {
        *error = usage;
        return false;
    }
    const QString path = url.path();
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || (!path.isEmpty() && path != QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        *error = usage;
        return false;
    }
    p.host = url.host();
    p.port = url.port();
    // Decoded here so that a user name can hold reserved characters: us%40er becomes us@er.
    p.user = url.userName(QUrl::FullyDecoded);
    choice->proxy = p;
    return true;
}

Parsed parse_arguments(const QStringList &args)
{
    Arguments a;
    // Set before the walk, so --fields replaces the full set instead of adding to it.
    a.fields = allFields();
    // Kept apart from a.command, which --help and --version write to. In "labels --help" the
    // command word therefore does not override the help request.
    std::optional<Command> command;
    bool helpOrVersion = false;
    QSet<int> seen;
    QStringList extractOnlyGiven;
    bool optionsEnd = false;
    const auto fail = [](const QString &error) { return Parsed{std::nullopt, error}; };

    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (!optionsEnd && arg == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        const bool isLong = arg.startsWith(QLatin1String("--"));
        // A lone "-" is too short to be an option and counts as a plain word.
        const bool isShort = !isLong && arg.size() > 1 && arg.startsWith(QLatin1Char('-'));
        // The first plain word is the command and later ones are labels. After "--" this holds for
        // words with dashes too: "extract -- -odd" reads the label -odd.
        if (optionsEnd || (!isLong && !isShort)) {
            if (!command) {
                if (arg == QLatin1String("labels")) command = Command::Labels;
                else if (arg == QLatin1String("extract")) command = Command::Extract;
                else return fail(tr_("Unknown command “{}”: the commands are labels and extract.", {arg}));
            } else {
                a.labels << arg;
            }
            continue;
        }
        QString name = isLong ? arg.mid(2) : arg.mid(1);
        // An optional tells "--quiet=" (an empty value, refused for a switch) from "--quiet" (no
        // value).
        std::optional<QString> inlineValue;
        if (isLong) {
            // Only the first "=" splits: --output=a=b.csv gives the name output and the value
            // a=b.csv.
            const int eq = name.indexOf(QLatin1Char('='));
            if (eq >= 0) {
                inlineValue = name.mid(eq + 1);
                name.truncate(eq);
            }
        }
        // Short options cannot be joined: -qh has a two-letter name and is reported as unknown.
        const OptionSpec *o = isLong ? findLong(name) : (name.size() == 1 ? findShort(name.at(0)) : nullptr);
        // For a long option the message shows the name alone, without any value typed after "=".
        if (!o) return fail(tr_("Unknown option “{}”.", {isLong ? QStringLiteral("--") + name : arg}));
        QString value;
        if (o->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next word is taken even if it starts with a dash, which lets
                // "--password-file -" mean standard input. Advancing i keeps it from being read
                // again as a word of its own.
                value = args.at(++i);
            } else {
                return fail(tr_("The option {} needs a value.", {dashed(*o)}));
            }
        } else if (inlineValue) {
            return fail(tr_("The option {} takes no value.", {dashed(*o)}));
        }
        // Tested before apply, so a second value never replaces the first. Switches may be
        // repeated, since that changes nothing.
        if (seen.contains(int(o->opt)) && o->takesValue) return fail(tr_("The option {} is given twice.", {dashed(*o)}));
        seen.insert(int(o->opt));
        if (o->extractOnly) extractOnlyGiven << dashed(*o);
        QString error;
        if (!apply(*o, value, a, error)) return fail(error);
        if (o->opt == Opt::Help || o->opt == Opt::Version) helpOrVersion = true;
    }

    // Returns ahead of the checks below, so --help works without a command. A bad option anywhere
    // on the line has still failed by now. With both --help and --version, the later one decides.
    if (helpOrVersion) return Parsed{a, QString()};
    if (!command) return fail(tr_("No command given: labels or extract."));
    // Standard input can supply only one of the two passwords.
    if (a.passwordFile == QLatin1String("-") && a.proxyPasswordFile == QLatin1String("-"))
        return fail(tr_("--password-file and --proxy-password-file cannot both read standard input."));
    a.command = *command;
    if (a.command == Command::Labels) {
        if (!extractOnlyGiven.isEmpty())
            return fail(tr_("The option {} belongs to extract, not to labels.", {extractOnlyGiven.first()}));
        if (!a.labels.isEmpty()) return fail(tr_("labels lists every label and takes no LABEL arguments."));
    } else {
        if (a.labels.isEmpty()) return fail(tr_("extract needs at least one LABEL (sorvadel-cli labels lists them)."));
        // Equal dates are refused too: since 2024-03-31 and before 2024-03-31 leave no day, while
        // before 2024-04-01 leaves exactly one.
        if (a.since.isValid() && a.before.isValid() && a.since >= a.before)
            return fail(tr_("--since {} is not before --before {}: no message can have been sent in between (--before is the first day left out).",
                            {a.since.toString(Qt::ISODate), a.before.toString(Qt::ISODate)}));
        // Asks seen and not a.format, because the format has a default and cannot show whether it
        // was typed.
        if (!a.output.isEmpty() && seen.contains(int(Opt::Format)))
            return fail(tr_("--output and --format cannot be used together: the file's extension gives its format."));
    }
    return Parsed{a, QString()};
}

} // namespace cli
