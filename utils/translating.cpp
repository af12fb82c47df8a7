#include "utils/translating.h"

utils::translating translating;

namespace utils {

translating::translating(const QString &path)
{
    load(path);
}

void translating::load(const QString &path)
{
    filepath = path;
}

QString translating::convert(const QString &text) const
{
    return text;
}

QString translating::ui_trans(const char *, const QString &text) const
{
    return convert(text);
}

QList<QStringList> translating::get_all_items() const
{
    return translated_text.value_or(QList<QStringList>());
}

FormTranslator::FormTranslator(const translating &t, QObject *parent) : QTranslator(parent), m_t(t) {}

QString FormTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (qstrcmp(context, "MainWindow") == 0 || qstrcmp(context, "Dialog") == 0)
        return m_t.ui_trans(context, QString::fromUtf8(sourceText));
    return QString();
}

QString fill(QString text, const QStringList &values)
{
    int from = 0;
    for (const QString &v : values) {
        const int at = text.indexOf(QLatin1String("{}"), from);
        if (at < 0) break;
        text.replace(at, 2, v);
        from = at + v.size();
    }
    return text;
}

} // namespace utils
