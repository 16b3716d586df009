/*
 * Loads Qt's Chinese texts into a translator, installs it in the application and checks the labels
 * that a message box then gives its standard buttons.
 */
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>
#include <gtest/gtest.h>

#include "ui/qt_texts.h"

namespace kestrel {
namespace {

TEST(QtTexts, StandardButtonsSpeakChinese) {
    QTranslator translator;
    ASSERT_TRUE(LoadQtChineseTexts(translator)) << "install qt6-translations-l10n";
    // Must come before the box is built, since its buttons take their labels when created.
    QCoreApplication::installTranslator(&translator);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kestrel"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
} // namespace kestrel
