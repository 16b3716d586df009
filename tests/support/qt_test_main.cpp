#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The window tests need no display; CTest sets this too, but listing the
    // tests runs the binary without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrel"));
    return RUN_ALL_TESTS();
}
