/*
 * Builds the texts the program prints about itself and returns each as one string ending in a line
 * feed; printing is left to the caller. The help is put together from blocks: wrapped() breaks a
 * text into lines, table() sets such text beside a fixed left column, and paragraph() gives it the
 * full width. Prose passes through tr_() before it is wrapped, so the breaks follow the translated
 * wording, while commands, options and examples stay as they are typed.
 */
#include "cli/helptext.h"

#include "cli/clitext.h"
#include "cli/exitcodes.h"
#include "utils/globals.h"

#include <QStringList>

namespace cli {

namespace {

// Printed as it stands, without wrapped(), so its lines have to be broken and aligned by hand. It
// is read as Latin-1, so it must keep to ASCII.
const char *const kUsage =
    "  sorvadel-cli labels  [--host H] [--user U] [--password-file F] [--cafile F]\n"
    "                       [--proxy URL] [--proxy-password-file F]\n"
    "  sorvadel-cli extract [--host H] [--user U] [--password-file F] [--cafile F]\n"
    "                       [--proxy URL] [--proxy-password-file F]\n"
    "                       [--kind email|zip|phone] [--fields LETTERS] [--since YYYY-MM-DD]\n"
    "                       [--before YYYY-MM-DD] [--output FILE | --format jsonl|csv]\n"
    "                       [--delete] [--resume] [--quiet] LABEL...\n";

constexpr int kWidth = 79;  // a terminal of 80 columns
constexpr int kLeft = 22;   // where a table's second column starts

// The text in lines of at most `width` characters broken at blanks (a
// longer word, or text without blanks, keeps its own line), each line
// after the first indented by `indent`, LF after the last.
QString wrapped(const QString &text, int width, int indent)
{
    // `out` holds the finished lines and `line` the one being filled. Empty parts are skipped, so
    // a run of blanks shrinks to one and leading blanks vanish; text with its own alignment must
    // not come through here. An empty text gives just a line feed.
    QString out, line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. With a width of 57, a line of 50 characters still
        // takes a word of 6 (57 in all) but not one of 7 (58). An empty line takes its word
        // whatever the length, so no empty line comes before an overlong word.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            out += line + QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return out + line + QLatin1Char('\n');
}

// Holds only a pointer to the left cell, so that string must outlive the row; the tables here pass
// literals.
struct Row {
    const char *left;  // not translated: what is typed
    QString right;
};

// Rows of two columns, the second starting at one place.
QString table(const std::initializer_list<Row> &rows)
{
    QString out;
    for (const Row &r : rows) {
        QString left = QStringLiteral("  ") + QLatin1String(r.left);
        // The 1 keeps at least one blank between the columns. “--before YYYY-MM-DD” makes 2 + 19 =
        // 21 characters and fits with one blank; “--proxy-password-file F” makes 25, so it keeps
        // its own line and its text starts on the next.
        if (left.size() + 1 > kLeft) {
            out += left + QLatin1Char('\n') + QString(kLeft, QLatin1Char(' '));
        } else {
            out += left.leftJustified(kLeft);
        }
        // The two figures belong together: an indent of 22 and 57 characters of text (79 - 22)
        // fill the line to 79. The first line needs no indent, since `out` already stands at the
        // column.
        out += wrapped(r.right, kWidth - kLeft, kLeft);
    }
    return out;
}

QString paragraph(const QString &text)
{
    return wrapped(text, kWidth, 0);
}

// Relies on the block before ending in a line feed: the one put first here then makes a blank line
// above the title.
QString section(const QString &title)
{
    return QLatin1Char('\n') + title + QLatin1Char('\n');
}

} // namespace

QString usage_text()
{
    return tr_("Usage:") + QLatin1Char('\n') + QLatin1String(kUsage) +
           tr_("“sorvadel-cli --help” tells more.") + QLatin1Char('\n');
}

QString help_text()
{
    QString out = tr_("Usage:") + QLatin1Char('\n') + QLatin1String(kUsage);
    out += QLatin1Char('\n') + paragraph(tr_("Collects e-mail addresses, zip codes and phone numbers from your own mailbox over IMAP, with the settings, stored password and sign-in of the Sorvadel window."));
    out += section(tr_("Commands:"));
    out += table({
        {"labels", tr_("Prints the mailbox's labels, one per line, as the window shows them.")},
        {"extract", tr_("Reads every message of the LABELs and prints each value found once, with the message it was first found in and its figures over the run: in how many messages it appears, when the first and the last of them were sent, and the name most often written with an address.")},
    });
    out += section(tr_("Options:"));
    out += table({
        {"--host H", tr_("The IMAP server (port 993, TLS), or Gmail, Outlook, QQ Mail or AOL. Default: the window's.")},
        {"--user U", tr_("The account. Default: the window's.")},
        {"--password-file F", tr_("Reads the app password from the file F (“-”: standard input); never give it on the command line.")},
        {"--cafile F", tr_("Also trusts the certificate authorities in the PEM file F (a server of your own).")},
        {"--proxy URL", tr_("socks5://, socks4:// or http://[USER@]HOST:PORT, or none. Default: the window's proxy settings.")},
        {"--proxy-password-file F", tr_("Reads the proxy's password from the file F (“-”: standard input). Without it, the password the window stored is used for the window's own proxy.")},
        {"--kind K", tr_("What to look for: email, zip or phone (default: email).")},
        {"--fields LETTERS", tr_("Where to look: s Subject, f From, t To, b body, c Cc, B Bcc (default: all).")},
        {"--since YYYY-MM-DD", tr_("Reads only the messages sent on that day or later, by the date in their Date header (the server chooses them).")},
        {"--before YYYY-MM-DD", tr_("Reads only the messages sent before that day: --since 2024-01-01 --before 2024-02-01 is January 2024.")},
        {"--output FILE", tr_("Saves the values in FILE as the window exports them: .xlsx, .xls or .csv by its extension, or .vcf, an address book of one card per value (not for zip codes); another name gets .xlsx.")},
        {"--format F", tr_("Without --output, on standard output: jsonl (one JSON object per value, the default) or csv.")},
        {"--delete", tr_("Deletes the messages scanned from the server (the window's setting does not apply here).")},
        {"--resume", tr_("Continues the unfinished run of the same account, server, labels, fields, kind, --since and --before.")},
        {"-q, --quiet", tr_("Prints neither progress nor the report at the end; errors still go to standard error.")},
        {"--verbose", tr_("Also prints diagnostic lines on standard error.")},
        {"-h, --help", tr_("Shows this help.")},
        {"--version", tr_("Shows the version.")},
    });
    out += section(tr_("Sign-in:"));
    out += paragraph(tr_("With --password-file the app password comes from that file. Otherwise the password the window stored in the credential store is used when the account and server are the window's; for Outlook and Gmail the browser sign-in stored by the window is used, and without one the address to open in a browser is printed and the sign-in awaited."));
    out += section(tr_("Output:"));
    out += paragraph(tr_("Standard output carries only the values, written when the run ends (a stopped run too) in the order found, since their figures are final only then: JSON lines with the keys data, label, subject, from, to, cc, bcc and body (a header the message lacks reads None), messages (a number), first_seen and last_seen (ISO 8601 in UTC, empty when unknown) and name (empty when none), or CSV with a header row of the same keys. Progress goes to standard error, with the values found so far: one line kept up to date when it is a terminal, plain lines otherwise. Ctrl+C stops the run as the window's Stop button does and the values found are written; a second Ctrl+C ends the program at once, without them."));
    out += section(tr_("Exit status:"));
    // The codes are typed out here, so a change in exitcodes.h has to be carried over. The last
    // row is 128 plus the signal's number, 2 or 15.
    out += table({
        {"0", tr_("Completed.")},
        {"1", tr_("The values could not be saved.")},
        {"2", tr_("Bad arguments.")},
        {"3", tr_("No password or sign-in, or the connection or login failed (the cause on standard error).")},
        {"4", tr_("The connection was lost or the provider would not go on: continue with --resume.")},
        {"5", tr_("The run went through, but the server would not open a label.")},
        {"130, 143", tr_("Stopped by Ctrl+C or SIGTERM: continue with --resume.")},
    });
    // Stops the build when one of these three changes; 0 to 3 are not checked and have to be
    // matched by hand.
    static_assert(kExitResumable == 4 && kExitLabelRefused == 5 && kExitSignalBase == 128, "the help lists these");
    out += section(tr_("Examples:"));
    // Added without wrapped(), which would drop the leading blanks and could break a command in
    // the middle.
    out += QStringLiteral("  sorvadel-cli labels --host imap.example.com --user me@example.com --password-file ~/.imap-pass\n"
                          "  sorvadel-cli extract --kind phone --fields sb INBOX Archive > phones.jsonl\n"
                          "  sorvadel-cli extract --output contacts.xlsx INBOX\n"
                          "  sorvadel-cli extract --since 2024-01-01 --before 2025-01-01 INBOX > 2024.jsonl\n");
    return out;
}

QString version_text()
{
    return QStringLiteral("sorvadel-cli %1\n").arg(version);
}

} // namespace cli
