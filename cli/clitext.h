#pragma once
// The command line's texts: English keys looked up in the user's language
// (resources/lang), "{}" filled in order.
#include "utils/translating.h"

#include <QString>
#include <QStringList>

namespace cli {

inline QString tr_(const char *english, const QStringList &values = {})
{
    return utils::fill(translating.convert(QString::fromUtf8(english)), values);
}

} // namespace cli
