/*
 * Looks up Qt's own Simplified Chinese catalogue in the translations folder of the Qt in use and
 * loads it into the caller's translator; installing that translator on the application is left to
 * the caller.
 */
#include "ui/qt_texts.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "service/log_categories.h"

namespace kestrel {

bool LoadQtChineseTexts(QTranslator& translator) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder))
        return true;
    qCWarning(ConsoleLog,
              "Qt's Chinese texts are not installed in %s (package qt6-translations-l10n): "
              "standard buttons show English words",
              qUtf8Printable(folder));
    return false;
}

} // namespace kestrel
