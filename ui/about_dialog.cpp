#include "ui/about_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "ui/dark_look.h"
#include "ui/dialog_template.h"
#include "ui/resource_names.h"
#include "ui/window_fonts.h"

namespace kestrel {

namespace {
// The platform's standard icon size, whatever sizes the icon file holds.
constexpr int IconPixels = 32;
} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    const QFont font = DialogFont();
    setFont(font);
    const DialogBaseUnits base = DialogUnits();
    const UnitRect size = UnitsToPixels(AboutBoxSize, base);
    setFixedSize(size.W, size.H);
    setWindowTitle(QString::fromUtf8(AboutTitle));
    setModal(true);
    setPalette(DarkPalette());
    setAutoFillBackground(true);
    const QIcon icon(QString::fromUtf8(res::ApplicationIcon));
    setWindowIcon(icon);

    for (const ControlTemplate& t : AboutBoxTemplate()) {
        const UnitRect r = UnitsToPixels(t.Rect, base);
        QWidget* w = nullptr;
        switch (t.Kind) {
        case ControlKind::Icon: {
            auto* picture = new QLabel(this);
            picture->setPixmap(icon.pixmap(IconPixels, IconPixels));
            picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = picture;
            w->setGeometry(r.X, r.Y, IconPixels, IconPixels);
            continue;
        }
        case ControlKind::PushButton: {
            auto* ok = new QPushButton(QString::fromUtf8(t.Text), this);
            ok->setDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            w = ok;
            break;
        }
        default: {
            auto* label = new QLabel(QString::fromUtf8(t.Text), this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        }
        if (t.Id != 0) w->setObjectName(QString::number(t.Id));
        w->setGeometry(r.X, r.Y, r.W, r.H);
    }
}

} // namespace kestrel
