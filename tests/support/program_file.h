#pragma once
// A program's file as the system starts it by its name: NAME.exe on
// Windows, where a command line leaves the .exe out.
#include <QLatin1String>
#include <QString>
#include <QSysInfo>

namespace kestrel::test {

inline QString ProgramFileName(const QString& name) {
    return QSysInfo::kernelType() == QLatin1String("winnt") ? name + QStringLiteral(".exe") : name;
}

} // namespace kestrel::test
