#pragma once
#include "utils/json2file.h"

#include <QString>

// The IMAP host for a text of the provider box: one of the four services'
// published hosts when the lower-cased text names it, else the text unchanged.
QString choose_server(const QString &providerText);

// Applies proxy settings as read from the configuration: prints
// "Proxy <kind>: <ip>:<port>" for a recognised kind and installs it; any other
// kind returns to direct connections. Throws imap::ImapError (ProxyInvalid,
// the detail naming the setting) on a port text that is not a whole number or
// a value that is not text; nothing is installed then.
void enable_proxy_with(const ordered_json &proxy_type, const ordered_json &proxy_ip,
                       const ordered_json &proxy_port);
