#pragma once
// Qt's own texts (standard dialog buttons, the edit boxes' context menus)
// in Simplified Chinese, from the translations Debian ships with Qt.
class QTranslator;

namespace kestrel {

// Loads Qt's Chinese texts into `translator`; false, logged once, when they
// are not installed (the window then shows Qt's English texts).
bool LoadQtChineseTexts(QTranslator& translator);

} // namespace kestrel
