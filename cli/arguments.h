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
    QString host;          // as typed (a provider's name or a host), without its port; empty: the window's
    // --port, or the port of --host HOST:PORT; none: the window's server's
    // when --host is not given, else 993.
    std::optional<quint16> port;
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

// A --host value: HOST, HOST:PORT or [IPV6-ADDRESS]:PORT (also [IPV6-ADDRESS]
// alone); an IPv6 address without brackets is a host without a port. None
// for an empty host, a bad port or a bracket that is not an IPv6 address's.
struct HostPort {
    QString host;
    std::optional<quint16> port;
};
std::optional<HostPort> parse_host_port(const QString &text);
// A port number: digits only, 1 to 65535.
std::optional<quint16> parse_port(const QString &text);

// args: the arguments after the program's name.
Parsed parse_arguments(const QStringList &args);

// A --proxy value: socks5://, socks4:// or http:// with an optional user
// (percent-encoded), a host and a port, or "none". A password in it is
// refused (--proxy-password-file gives it). False and the reason, which
// never repeats the value: it may hold a password.
bool parse_proxy(const QString &text, ProxyChoice *choice, QString *error);

} // namespace cli
