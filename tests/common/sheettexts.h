#pragma once
// Cell texts that spreadsheet writers must keep exactly, shared by the
// writer tests: accents, CJK, emoji and a skin-tone sequence, numbers and
// formulas that must stay text, line breaks, tabs, quotes, blanks around.
#include <QString>
#include <QStringList>
#include <QVector>

namespace testenv {

// Rows of texts with blank cells in between (an empty text is a blank cell;
// the fourth row is blank).
inline QVector<QStringList> mixedTexts()
{
    return {
        {QStringLiteral("Data"), QStringLiteral("Label"), QStringLiteral("Subject"), QStringLiteral("From")},
        {QStringLiteral("01234"), QStringLiteral("INBOX"), QString(), QStringLiteral("+1 555 0100")},
        {QStringLiteral("Ça a été déjà vu, naïve façade ÿ"), QStringLiteral("電子郵件 メール 이메일"),
         QStringLiteral("📧 mail 😀 👍🏽"), QStringLiteral("00501")},
        {QString(), QString(), QString(), QString()},
        {QStringLiteral("1e5"), QStringLiteral("TRUE"), QStringLiteral("=1+2"), QStringLiteral("line one\nline two")},
        {QStringLiteral(" padded "), QStringLiteral("tab\there"), QStringLiteral("\"quoted\", comma"),
         QStringLiteral("Ω≈ç√")},
    };
}

} // namespace testenv
