// The operator console of the motion platform.
#include <QApplication>

#include "console/kestrel_app.h"
#include "console/log_categories.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kestrel::AppName));
    kestrel::InstallLogFormat();
    kestrel::ConsoleApp theApp;
    theApp.InitInstance();
    return 0;
}
