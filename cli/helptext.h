#pragma once
// What sorvadel-cli prints for --help (written to serve as its manual), for
// bad arguments (the usage) and for --version, in the user's language.
#include <QString>

namespace cli {

QString usage_text();
QString help_text();
QString version_text();

} // namespace cli
