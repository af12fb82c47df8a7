#pragma once
// Program-wide values fixed once during start-up. The settings' defaults
// live with their keys (utils/settingsstore.cpp).
#include <QString>

extern const QString version;          // "1.0.0.1", the project version set in CMake
extern QString g_cfg;                  // full path of the configuration file
