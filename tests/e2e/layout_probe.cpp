// Prints where a control of the console window lies, in window pixels, as
// "x y" of its centre, measured with the same fonts on the same display the
// console uses. End-to-end tests and the demo click through it.
//   kestrel-layout-probe CONTROL [top]   (a name such as "prepare", or an id;
//                                         with "top", the x of its centre and
//                                         the y of its top edge)
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/window_fonts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "top") == 0)) {
        std::fprintf(stderr, "usage: %s CONTROL\n", argv[0]);
        return 2;
    }
    int id = std::atoi(argv[1]);
    for (const auto& named : kestrel::ScriptedControls)
        if (std::strcmp(named.Name, argv[1]) == 0) id = named.Id;
    const kestrel::DialogBaseUnits base = kestrel::DialogUnits();
    for (const auto& c : kestrel::MainWindowTemplate()) {
        if (c.Id != id) continue;
        const kestrel::UnitRect px = kestrel::UnitsToPixels(c.Rect, base);
        // Image buttons take their image's size at the laid-out corner.
        const bool image = c.Kind == kestrel::ControlKind::BitmapButton;
        const int y = argc == 3 ? px.Y : px.Y + (image ? 40 : px.H) / 2;
        std::printf("%d %d\n", px.X + (image ? 121 : px.W) / 2, y);
        return 0;
    }
    std::fprintf(stderr, "no control %s\n", argv[1]);
    return 1;
}
