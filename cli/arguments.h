#pragma once
// sorvadel-cli's command line: a command (labels or extract), its options and
// the labels, checked as far as they can be without the network, the
// settings or the file system. Messages in the user's language.
#include "mail/extract/matchers.h"
#include "mail/extract/searchtext.h"
#include "utils/netstate.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

enum class Command { Labels, Extract, Help, Version };
enum class OutputFormat { JsonLines, Csv };

// The proxy of --proxy: none given (the window's settings apply), "none"
// (connect directly), or one of its own.
struct ProxyChoice {
    bool given = false;
    std::optional<netstate::Proxy> proxy;  // given and empty: directly
};

struct Arguments {
    Command command = Command::Help;
    QString host;          // as typed (a provider's name or a host); empty: the window's
    QString user;          // empty: the window's account
    QString passwordFile;  // "-": standard input; empty: stored password or sign-in
    QString caFile;
    ProxyChoice proxy;
    QString proxyPasswordFile;  // empty: the window's stored proxy password, for the window's proxy
    matchers::DataKind kind = matchers::DataKind::Email;
    searchtext::Fields fields;  // every field unless --fields
    QDate since;           // --since (inclusive); null: not given
    QDate before;          // --before (exclusive); null: not given
    QStringList labels;    // as the user reads them
    QString output;        // a file to save the values in; empty: standard output
    OutputFormat format = OutputFormat::JsonLines;
    bool deleteAfter = false;
    bool resume = false;
    bool quiet = false;
    bool verbose = false;
};

struct Parsed {
    std::optional<Arguments> arguments;
    QString error;  // when there are none: what is wrong, one line
};

// args: the arguments after the program's name.
Parsed parse_arguments(const QStringList &args);

// A --proxy value: socks5://, socks4:// or http:// with an optional user
// (percent-encoded), a host and a port, or "none". A password in it is
// refused (--proxy-password-file gives it). False and the reason, which
// never repeats the value: it may hold a password.
bool parse_proxy(const QString &text, ProxyChoice *choice, QString *error);

} // namespace cli
