#include "utils/url2json.h"

#include "utils/netstate.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace {

std::mutex g_caLock;
QByteArray g_extraCaPem; // empty: the system's authorities alone

void globalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

[[noreturn]] void failGet(const QString &url, const QString &why)
{
    throw std::runtime_error(QStringLiteral("GET %1: %2").arg(url, why).toStdString());
}

struct Transfer {
    CURL *curl = nullptr;
    QByteArray body;
    long badStatus = 0;    // set when the final answer is not 2xx
    bool tooLarge = false;
    const std::atomic<bool> *cancel = nullptr;
};

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *t = static_cast<const Transfer *>(user);
    return (t->cancel && t->cancel->load()) ? 1 : 0; // non-zero aborts the transfer
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

size_t onBody(char *data, size_t size, size_t nmemb, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * nmemb;
    // Bodies of redirects that curl follows never get here, so this is the
    // final answer: an error status needs no body.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccess(status)) {
        t->badStatus = status;
        return 0;
    }
    if (n > kUrl2stringMaxBody - static_cast<size_t>(t->body.size())) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, static_cast<int>(n));
    return n;
}

// "host" for a proxy URL: IPv6 literals get brackets; anything that would
// change how the URL is read (user info, path, spaces) is refused.
QByteArray proxyUrl(const netstate::Proxy &p)
{
    if (p.port < 1 || p.port > 65535)
        throw std::runtime_error(QStringLiteral("proxy port %1 is outside 1..65535").arg(p.port).toStdString());
    QString host = p.host;
    if (host.isEmpty())
        throw std::runtime_error("proxy address is empty");
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || QStringLiteral("@/?#\\").contains(c))
            throw std::runtime_error(QStringLiteral("proxy address \"%1\" is not a host name or address").arg(p.host).toStdString());
    }
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const char *scheme = p.kind == netstate::ProxyKind::Http ? "http://"
                       : p.kind == netstate::ProxyKind::Socks4 ? "socks4://"
                                                                : "socks5://";
    return QByteArray(scheme) + host.toUtf8() + ':' + QByteArray::number(p.port);
}

struct EasyHandle {
    CURL *h = curl_easy_init();
    ~EasyHandle() { if (h) curl_easy_cleanup(h); }
};

template <typename T>
void setopt(CURL *h, CURLoption o, T v)
{
    const CURLcode rc = curl_easy_setopt(h, o, v);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("curl option not accepted: ") + curl_easy_strerror(rc));
}

} // namespace

QString decode_utf8_strict(const QByteArray &bytes)
{
    // Checked and decoded in one pass (QString::fromUtf8 would stop at a NUL
    // byte and drop a byte order mark).
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(static_cast<int>(n));
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) { len = 3; lo = 0xA0; }        // no overlong forms
        else if (b == 0xED) { len = 3; hi = 0x9F; }        // no surrogates
        else if (b >= 0xE1 && b <= 0xEF) len = 3;
        else if (b == 0xF0) { len = 4; lo = 0x90; }        // no overlong forms
        else if (b == 0xF4) { len = 4; hi = 0x8F; }        // nothing above U+10FFFF
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        const char *why = nullptr;
        if (len == 0) why = "invalid lead byte";
        else if (i + len > n) why = "sequence cut short at the end";
        else if (s[i + 1] < lo || s[i + 1] > hi) why = "invalid continuation byte";
        else
            for (int k = 2; k < len; ++k)
                if (s[i + k] < 0x80 || s[i + k] > 0xBF) why = "invalid continuation byte";
        if (why)
            throw std::runtime_error(QStringLiteral("body is not valid UTF-8 (%1 at byte %2)")
                                         .arg(QLatin1String(why)).arg(i).toStdString());
        char32_t cp = b & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        if (cp > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(static_cast<char16_t>(cp)));
        }
        i += len;
    }
    return out;
}

void url2json_set_extra_ca(const QString &pemPath)
{
    QByteArray pem;
    if (!pemPath.isEmpty()) {
        QFile f(pemPath);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("cannot read CA file %1").arg(pemPath).toStdString());
        pem = f.readAll();
    }
    std::lock_guard<std::mutex> l(g_caLock);
    g_extraCaPem = pem;
}

namespace {

// What a transfer's options point to; it must outlive the transfer.
struct Kept {
    QByteArray url;
    QByteArray proxy;
    QByteArray proxyUser;
    QByteArray proxyPassword;
    QByteArray caBlob;
};

// The options every request shares: https only, verified peer and host,
// the route's proxy and time-out, the extra CA.
void setCommonOptions(CURL *h, const netstate::Route &net, char *errbuf, Kept &keep)
{
    const int timeoutMs = net.timeoutMs;
    setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    setopt(h, CURLOPT_URL, keep.url.constData());
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    // Connect limit, and a stalled transfer (no byte for the whole
    // limit) fails as well.
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeoutMs + 999) / 1000));

    // Only the route's proxy counts: "" switches off curl's reading of
    // http_proxy / https_proxy / ALL_PROXY, and an empty no-proxy list
    // keeps NO_PROXY from exempting hosts.
    setopt(h, CURLOPT_NOPROXY, "");
    if (net.proxy) {
        keep.proxy = proxyUrl(*net.proxy);
        setopt(h, CURLOPT_PROXY, keep.proxy.constData());
        // socks4:// and socks5:// resolve the target host here, as the
        // mail connections do; the HTTP proxy gets a CONNECT tunnel.
        setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (net.proxy->user.isEmpty()) {
            setopt(h, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_NONE));
        } else {
            // The proxy's own user name and password: Basic for CONNECT,
            // RFC 1929 for SOCKS5, the user id for SOCKS4.
            keep.proxyUser = net.proxy->user.toUtf8();
            keep.proxyPassword = net.proxy->password.toUtf8();
            setopt(h, CURLOPT_PROXYUSERNAME, keep.proxyUser.constData());
            setopt(h, CURLOPT_PROXYPASSWORD, keep.proxyPassword.constData());
            setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            setopt(h, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC));
        }
    } else {
        setopt(h, CURLOPT_PROXY, "");
    }

    {
        // The extra authorities replace curl's CA bundle file; the
        // system's CA directory (CAPATH) stays in force beside them.
        // Loading the whole bundle for every request is what makes a
        // test against a local server slow, so it is not concatenated.
        std::lock_guard<std::mutex> l(g_caLock);
        keep.caBlob = g_extraCaPem;
    }
    if (!keep.caBlob.isEmpty()) {
        curl_blob blob{keep.caBlob.data(), static_cast<size_t>(keep.caBlob.size()), CURL_BLOB_NOCOPY};
        setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
}

// The reason of a failed transfer, with curl's own detail when it has one.
QString curlReason(CURLcode rc, const char *errbuf)
{
    QString why = QString::fromUtf8(curl_easy_strerror(rc));
    if (errbuf[0]) why += QStringLiteral(" (%1)").arg(QString::fromUtf8(errbuf).trimmed());
    return why;
}

} // namespace

QString url2string(const QString &url, const netstate::Route &net, const std::atomic<bool> *cancel)
{
    globalInitOnce();

    EasyHandle easy;
    if (!easy.h) failGet(url, QStringLiteral("libcurl handle could not be made"));
    CURL *h = easy.h;
    Transfer t;
    t.curl = h;
    t.cancel = cancel;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Kept keep;
    keep.url = url.toUtf8();

    try {
        setCommonOptions(h, net, errbuf, keep);
        setopt(h, CURLOPT_HTTPGET, 1L);
        setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        setopt(h, CURLOPT_MAXREDIRS, 10L);
        setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kUrl2stringMaxBody));
        setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
        setopt(h, CURLOPT_WRITEDATA, &t);
        setopt(h, CURLOPT_NOPROGRESS, 0L);
        setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        setopt(h, CURLOPT_XFERINFODATA, &t);
    } catch (const std::runtime_error &e) {
        failGet(url, QString::fromUtf8(e.what()));
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK && cancel && cancel->load())
        throw TransferCancelled(QStringLiteral("GET %1: cancelled").arg(url).toStdString());
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (t.badStatus)
        failGet(url, QStringLiteral("HTTP status %1").arg(t.badStatus));
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        failGet(url, QStringLiteral("body larger than %1 bytes").arg(kUrl2stringMaxBody));
    if (rc != CURLE_OK)
        failGet(url, curlReason(rc, errbuf));
    if (!isSuccess(status))
        failGet(url, QStringLiteral("HTTP status %1").arg(status));
    try {
        return decode_utf8_strict(t.body);
    } catch (const std::runtime_error &e) {
        failGet(url, QString::fromUtf8(e.what()));
    }
}

namespace {

struct PostTransfer {
    QByteArray body;
    bool tooLarge = false;
    const std::atomic<bool> *cancel = nullptr;
};

size_t onPostBody(char *data, size_t size, size_t nmemb, void *user)
{
    auto *t = static_cast<PostTransfer *>(user);
    const size_t n = size * nmemb;
    if (n > kUrl2postMaxBody - static_cast<size_t>(t->body.size())) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, static_cast<int>(n));
    return n;
}

int onPostProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *t = static_cast<const PostTransfer *>(user);
    return (t->cancel && t->cancel->load()) ? 1 : 0; // non-zero aborts the transfer
}

} // namespace

QByteArray form_urlencode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &f : fields) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(f.first) + '=' + QUrl::toPercentEncoding(f.second);
    }
    return out;
}

HttpAnswer url2post_form(const QString &url, const QList<QPair<QString, QString>> &fields,
                         const netstate::Route &net, const std::atomic<bool> *cancel)
{
    globalInitOnce();
    const auto postFail = [&url](const QString &why) {
        throw std::runtime_error(QStringLiteral("POST %1: %2").arg(url, why).toStdString());
    };

    EasyHandle easy;
    if (!easy.h) postFail(QStringLiteral("libcurl handle could not be made"));
    CURL *h = easy.h;
    PostTransfer t;
    t.cancel = cancel;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Kept keep;
    keep.url = url.toUtf8();
    const QByteArray payload = form_urlencode(fields);
    struct HeaderList {
        curl_slist *list = nullptr;
        ~HeaderList() { curl_slist_free_all(list); }
    } headers;
    headers.list = curl_slist_append(headers.list, "Accept: application/json");

    try {
        setCommonOptions(h, net, errbuf, keep);
        // The form is a body of our own: never followed to another address.
        setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        setopt(h, CURLOPT_POST, 1L);
        setopt(h, CURLOPT_POSTFIELDS, payload.constData());
        setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        setopt(h, CURLOPT_HTTPHEADER, headers.list);
        setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kUrl2postMaxBody));
        setopt(h, CURLOPT_WRITEFUNCTION, &onPostBody);
        setopt(h, CURLOPT_WRITEDATA, &t);
        setopt(h, CURLOPT_NOPROGRESS, 0L);
        setopt(h, CURLOPT_XFERINFOFUNCTION, &onPostProgress);
        setopt(h, CURLOPT_XFERINFODATA, &t);
    } catch (const std::runtime_error &e) {
        postFail(QString::fromUtf8(e.what()));
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK && cancel && cancel->load())
        throw TransferCancelled(QStringLiteral("POST %1: cancelled").arg(url).toStdString());
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        postFail(QStringLiteral("body larger than %1 bytes").arg(kUrl2postMaxBody));
    if (rc != CURLE_OK)
        postFail(curlReason(rc, errbuf));
    HttpAnswer answer;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = t.body;
    return answer;
}
