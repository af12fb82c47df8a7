#pragma once
// Plain HTTPS GET for the maker's small web resources (documents feed,
// version file), and form POSTs for the sign-in token requests, on libcurl.
//
// GET (url2string):
// - No request headers of our own (curl sends only Host and Accept).
// - Only https, for the first request and for every redirect (at most 10
//   redirects are followed); a redirect to plain http is refused.
// - The server's certificate chain is verified against the system's
//   authorities and its names against the host of the address.
// - A final status outside 2xx, a body over kUrl2stringMaxBody bytes or a
//   body that is not well-formed UTF-8 is an error.
// - The connection goes the caller's way (netstate::Route): the proxy (HTTP
//   CONNECT, SOCKS4 or SOCKS5, the target host always resolved here) and the
//   connect / stalled-transfer limit. Proxy variables of the environment
//   (http_proxy, https_proxy, ALL_PROXY, no_proxy ...) are never used:
//   without a proxy in the route the request goes straight to the site.
//
// Every failure throws std::runtime_error with a readable reason.
//
// POST (url2post_form) shares the https-only rule, the certificate checks,
// the proxy and the limits, but follows no redirect (the form is never sent
// on to another address) and hands back the status and body of any answer:
// an OAuth token endpoint reports its errors as 400 with a JSON body. Its
// error messages name the address, never the form's values.
#include "utils/netstate.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstddef>
#include <stdexcept>

constexpr std::size_t kUrl2stringMaxBody = 16u * 1024u * 1024u;
constexpr std::size_t kUrl2postMaxBody = 1024u * 1024u;

// Decodes well-formed UTF-8 (no overlong forms, surrogates, code points
// above U+10FFFF or cut sequences); anything else throws. A byte order mark
// is kept as U+FEFF.
QString decode_utf8_strict(const QByteArray &bytes);

// Thrown when *cancel became true during the transfer (checked while it
// runs, at least once a second).
struct TransferCancelled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Fetches the address and returns its body decoded as UTF-8.
QString url2string(const QString &url, const netstate::Route &route = {}, const std::atomic<bool> *cancel = nullptr);

struct HttpAnswer {
    long status = 0;
    QByteArray body;
};

// application/x-www-form-urlencoded: every byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded (UTF-8), pairs joined by '&'.
QByteArray form_urlencode(const QList<QPair<QString, QString>> &fields);

// POSTs the fields as a form and returns the answer whatever its status.
// Throws std::runtime_error when no answer came (address, connection, TLS,
// time-out, a body over kUrl2postMaxBody), TransferCancelled when *cancel
// (checked while the transfer runs) was set.
HttpAnswer url2post_form(const QString &url, const QList<QPair<QString, QString>> &fields,
                         const netstate::Route &route = {}, const std::atomic<bool> *cancel = nullptr);

// Trusts the certificate authorities of a PEM file for every later request of
// the process, in place of libcurl's CA bundle file; the system's CA
// directory stays trusted where libcurl has one (/etc/ssl/certs on Debian).
// An empty path goes back to the system's authorities alone. Meant for tests
// and benchmarks against local servers; the program itself never calls it.
void url2json_set_extra_ca(const QString &pemPath);
