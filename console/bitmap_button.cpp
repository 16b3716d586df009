/*
 * Paints a button as one pixmap, with no separate look for pressed or disabled.
 */
#include "console/bitmap_button.h"

#include <QPainter>

namespace kestrel {

CBitmapButton::CBitmapButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

bool CBitmapButton::LoadBitmaps(const QPixmap& image) {
    // Copies of one pixmap share a cache key, so reloading it skips the repaint.
    if (image.cacheKey() == image_.cacheKey()) return false;
    image_ = image;
    update();
    return true;
}

void CBitmapButton::SizeToContent() {
    // An image 200 pixels wide at device pixel ratio 2 gives width 100.
    if (!image_.isNull()) resize(image_.deviceIndependentSize().toSize());
}

QSize CBitmapButton::sizeHint() const {
    return image_.isNull() ? QSize(0, 0) : image_.deviceIndependentSize().toSize();
}

void CBitmapButton::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.drawPixmap(0, 0, image_);
}

} // namespace kestrel
