/*
 * Paints one stored pixmap at the widget's top-left corner and takes the widget's size from it;
 * without an image it paints nothing.
 */
#include "ui/image_button.h"

#include <QPainter>

namespace kestrel {

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

bool ImageButton::LoadBitmaps(const QPixmap& image) {
    // The key identifies the pixmap's data, not its look: a plain copy matches, while the same
    // picture loaded separately may count as a change.
    if (image.cacheKey() == image_.cacheKey()) return false;
    image_ = image;
    update();
    return true;
}

void ImageButton::SizeToContent() {
    if (!image_.isNull()) resize(image_.deviceIndependentSize().toSize());
}

QSize ImageButton::sizeHint() const {
    return image_.isNull() ? QSize(0, 0) : image_.deviceIndependentSize().toSize();
}

void ImageButton::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.drawPixmap(0, 0, image_);
}

} // namespace kestrel
