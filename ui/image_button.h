#pragma once
// A push button drawn from one image only: the same picture whether it is
// up, pressed, focused or disabled, so the operator's large buttons never
// change their look. Loading the image it already holds does nothing, so
// the window may re-apply its images as often as it likes without redrawing.
#include <QAbstractButton>
#include <QPixmap>

namespace kestrel {

class ImageButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ImageButton(QWidget* parent = nullptr);

    // The image for every state. Returns whether anything changed.
    bool LoadBitmaps(const QPixmap& image);
    // Width and height become the image's; the top-left corner stays.
    void SizeToContent();
    const QPixmap& Bitmap() const { return image_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap image_;
};

} // namespace kestrel
