#include "utils/globals.h"

// From CMake's project version.
const QString version = QStringLiteral(SORVADEL_VERSION);
QString g_cfg;
