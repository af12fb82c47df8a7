#include "app/language.h"

#include "utils/diag.h"
#include "utils/langfiles.h"
#include "utils/pathfunc.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QCoreApplication>
#include <QDir>
#include <QInputDialog>
#include <QPointer>
#include <QTranslator>

bool select_language(SettingsStore &settings, QWidget *parentwindow)
{
    try {
        const QStringList languages = list_languages(QDir(get_working_folder()).filePath(QStringLiteral("lang")));
        const QString configured = settings.language();
        int current = languages.indexOf(configured);
        if (current < 0) {
            diag::error("select_language", QStringLiteral("no language file for \"%1\"").arg(configured));
            current = 0;
        }
        bool ok = false;
        const QString chosen = QInputDialog::getItem(parentwindow, translating.convert(QStringLiteral("Language")),
                                                     translating.convert(QStringLiteral("Select your language:")),
                                                     languages, current, false, &ok);
        diag::out(QStringLiteral("language=%1 confirmed=%2").arg(chosen, ok ? QStringLiteral("True") : QStringLiteral("False")));
        if (ok && !chosen.isEmpty()) {
            settings.setLanguage(chosen);
            settings.save();
            return true;
        }
    } catch (const std::exception &e) {
        diag::error("select_language", e);
    }
    return false;
}

void apply_toolkit_translation(const QString &language)
{
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto *t = new QTranslator(QCoreApplication::instance());
    if (utils::load_toolkit_translation(*t, language)) {
        QCoreApplication::installTranslator(t);
        installed = t;
    } else {
        delete t;
    }
}
