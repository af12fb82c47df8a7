#pragma once
// Program-wide values fixed once during start-up.
#include <QString>

extern const QString version;          // "1.0.0.1", the project version set in CMake
extern QString g_cfg;                  // full path of the configuration file
extern const QString default_theme;    // "light"
extern QString default_proxy_type;     // translation of "Disabled", looked up at start-up
extern const QString default_proxy_ip; // "127.0.0.1"
extern const QString default_proxy_port; // "1080"
extern const bool default_delafterextract; // false
extern const QString default_provider; // "Outlook"
