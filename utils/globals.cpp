#include "utils/globals.h"

// From CMake's project version.
const QString version = QStringLiteral(SORVADEL_VERSION);
QString g_cfg;
const QString default_theme = QStringLiteral("light");
QString default_proxy_type = QStringLiteral("Disabled");
const QString default_proxy_ip = QStringLiteral("127.0.0.1");
const QString default_proxy_port = QStringLiteral("1080");
const bool default_delafterextract = false;
const QString default_provider = QStringLiteral("Outlook");
