#include "console/kestrel_app.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <utility>

#include "console/kestrel_dlg.h"

namespace kestrel {

bool StartSocketLibrary() { return true; }

bool CKestrelApp::InitInstance(ConsoleFiles files) {
    if (!StartSocketLibrary()) {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(AppName),
                        QString::fromUtf8(SocketStartFailedText), QMessageBox::Ok);
        box.exec();
        return false;
    }
    // Settings of this application would live under this organisation; the
    // console stores none.
    QCoreApplication::setOrganizationName(QString::fromUtf8(RegistryKeyText));
    // The endpoints talk to the controller directly, never through a proxy.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    CKestrelDlg dlg(std::move(files));
    dlg.DoModal();
    return false;
}

} // namespace kestrel
