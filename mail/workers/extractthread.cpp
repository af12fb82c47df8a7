#include "mail/workers/extractthread.h"

#include "mail/imap/imapclient.h"
#include "mail/extract/matchers.h"
#include "mail/extract/message.h"
#include "mail/extract/searchtext.h"
#include "mail/imap/utf7.h"
#include "utils/diag.h"
#include "utils/netstate.h"
#include "utils/translating.h"

#include <exception>
#include <optional>
#include <vector>

namespace {

const char *const kLoginFailed = "Login failed. Make sure IMAP is enabled and the app password is correct.";

// The name shown in the results: modified UTF-7 undone, the name as given
// when it is not valid modified UTF-7.
QString displayName(const QString &label)
{
    const std::optional<QString> decoded = imap::decodeMailboxName(label.toUtf8());
    return decoded ? *decoded : label;
}

QString reasonOf(const std::exception_ptr &p)
{
    try {
        std::rethrow_exception(p);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

void ExtractThread::run()
{
    needstop = false;
    FinishResult result{QStringLiteral("ok"), QString()};

    // The pattern text handed over by the click names the data kind; a text
    // that is none of the three patterns cannot be searched for at all.
    const std::optional<matchers::DataKind> kind = matchers::kind_for_pattern(regex);
    if (!kind) {
        diag::error("extract", QStringLiteral("the pattern text is not one of the data-kind patterns"));
        Q_EMIT finisedsign(FinishResult{QStringLiteral("bad"), translating.convert(QLatin1String(kLoginFailed))});
        return;
    }

    searchtext::Fields fields;
    fields.subject = use_subject;
    fields.from = use_from;
    fields.to = use_to;
    fields.body = use_body;
    fields.cc = use_cc;
    fields.bcc = use_bcc;
    searchtext::RunFilter filter(*kind);
    const int labelCount = labels.size();

    imap::Client client;
    try {
        diag::out(QStringLiteral("server= ") + server);
        client.open(server, netstate::snapshot());
        client.login(account, apppass);

        for (int li = 0; li < labelCount; ++li) {
            if (needstop) break;
            const QString &label = labels.at(li);
            try {
                client.select(label);
                const std::vector<quint32> numbers = client.search_all();
                const int total = int(numbers.size());
                diag::out(QStringLiteral("%1 total: %2").arg(label).arg(total));
                const QString shown = displayName(label);

                for (int pos = 1; pos <= total; ++pos) {
                    if (needstop) break;
                    const quint32 n = numbers[std::size_t(pos - 1)];
                    try {
                        // One message in memory at a time: the raw bytes and
                        // the texts drop out of scope with this iteration.
                        if (std::optional<QByteArray> raw = client.fetch_rfc822(n)) {
                            const MessageTexts m = message::read_message(*raw);
                            raw.reset();
                            ProgressInfo p = message::make_progress_info(m, pos, total);
                            p.labelIndex = li + 1;
                            p.labelCount = labelCount;
                            p.found = filter.size();
                            Q_EMIT processitemsign(p);
                            const QString text = searchtext::build(fields, m);
                            for (const QString &v : searchtext::message_values(*kind, text)) {
                                if (filter.admit(v)) Q_EMIT updateitemsign(message::make_found_item(v, shown, m));
                            }
                        }
                        // A message without data is flagged all the same.
                        if (delafterextract) client.store_deleted(n);
                    } catch (...) {
                        diag::error("extract message",
                                    QStringLiteral("%1 #%2: %3").arg(label).arg(n).arg(reasonOf(std::current_exception())));
                    }
                }

                // Deletion covers every scanned label: expunge this one before
                // the next is selected, so none is left half-deleted.
                if (delafterextract) {
                    client.expunge();
                    client.close();
                }
            } catch (...) {
                diag::error("extract label", QStringLiteral("%1: %2").arg(label, reasonOf(std::current_exception())));
            }
        }

        // Closing commands only for a mailbox still selected. Without
        // deletion nothing is ever expunged (CLOSE would expunge too): the
        // mailbox is left with UNSELECT where the server offers it, else by
        // the LOGOUT itself.
        if (client.hasSelection() && client.isReadOnly()) {
            // A read-only selection accepts no command but SELECT; nothing
            // can be lost by dropping the connection.
            client.abort();
        } else {
            if (client.hasSelection()) {
                try {
                    if (client.capability().contains("UNSELECT")) client.unselect();
                } catch (const std::exception &e) {
                    diag::error("extract unselect", e);
                }
            }
            client.logout();
        }
    } catch (...) {
        // Connecting, logging in and logging out: no diagnostic, the window
        // shows the message.
        client.abort();
        result = FinishResult{QStringLiteral("bad"), translating.convert(QLatin1String(kLoginFailed))};
    }
    Q_EMIT finisedsign(result);
}
