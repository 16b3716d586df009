#pragma once
#include <QDialog>

namespace kestrel {

// The about box: the icon, the program's name and version, and OK.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

inline constexpr char AboutTitle[] = "关于 Kestrel";

} // namespace kestrel
