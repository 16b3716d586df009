/*
 * Fills a QPalette with one set of dark colours for the active, inactive and disabled groups
 * alike, so a window keeps its look when it loses the focus. The palette is built afresh on each
 * call and handed back by value; putting it on a window is the caller's part.
 */
#include "ui/dark_look.h"

namespace kestrel {

QPalette DarkPalette() {
    const QColor text(220, 220, 220);
    const QColor dimText(120, 120, 120);
    QPalette p;
    for (const QPalette::ColorGroup g :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // The disabled group differs in its window, input and button text alone, which turn dim,
        // so an unusable control is told apart by its writing and not by its background.
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, QColor(24, 24, 24));
        p.setColor(g, QPalette::WindowText, off ? dimText : text);
        p.setColor(g, QPalette::Base, QColor(12, 12, 12));
        p.setColor(g, QPalette::AlternateBase, QColor(34, 34, 34));
        p.setColor(g, QPalette::Text, off ? dimText : text);
        p.setColor(g, QPalette::PlaceholderText, dimText);
        p.setColor(g, QPalette::Button, QColor(45, 45, 45));
        p.setColor(g, QPalette::ButtonText, off ? dimText : text);
        p.setColor(g, QPalette::BrightText, QColor(255, 90, 80));
        p.setColor(g, QPalette::Highlight, QColor(50, 100, 170));
        p.setColor(g, QPalette::HighlightedText, Qt::white);
        p.setColor(g, QPalette::ToolTipBase, QColor(40, 40, 40));
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::Light, QColor(70, 70, 70));
        p.setColor(g, QPalette::Midlight, QColor(55, 55, 55));
        p.setColor(g, QPalette::Mid, QColor(40, 40, 40));
        p.setColor(g, QPalette::Dark, QColor(16, 16, 16));
        p.setColor(g, QPalette::Shadow, Qt::black);
        p.setColor(g, QPalette::Link, QColor(110, 170, 255));
    }
    return p;
}

} // namespace kestrel
