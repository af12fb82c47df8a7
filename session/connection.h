#pragma once
// How connections go, built from the settings each time one starts: the
// proxy (or none) and, for the mail server, the whole Endpoint. Nothing of
// it is kept process-wide.
#include "mail/imap/endpoint.h"
#include "utils/netstate.h"

#include <optional>

class SettingsStore;

// The proxy the settings name; none when the type is Disabled. With a user
// name in the settings, the proxy's password comes from the credential
// store (asked each time: a connection starts seldom). Throws
// imap::ImapError (ProxyInvalid, the failure's detail "port") when the port
// is not a whole number. A number outside 1..65535 is kept: the connection
// then fails with the proxy as the peer.
std::optional<netstate::Proxy> configured_proxy(const SettingsStore &settings);

