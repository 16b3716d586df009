/*
 * Turns a seat state into a column of wrapped, coloured labels. Show takes a changed state and
 * SetFonts new fonts; both end in Render, which gets the lines from SeatLines, fills the labels,
 * hides the surplus and picks the font size by measuring. Labels are created on demand and reused,
 * so labels_ may be longer than used_, and just the first used_ entries are on show.
 */
#include "ui/seat_state_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrel {

namespace {

constexpr int Padding = 4;
constexpr int Spacing = 1;
const QColor PanelBlack(12, 12, 12);
const QColor PanelBorder(90, 90, 90);

const char* SeverityName(Severity level) {
    switch (level) {
    case Severity::Good:
        return "good";
    case Severity::Caution:
        return "caution";
    case Severity::Fault:
        return "fault";
    }
    return "";
}

} // namespace

QColor SeverityColour(Severity level) {
    // Bright on near-black, told apart by hue and by brightness alike.
    switch (level) {
    case Severity::Good:
        return {70, 230, 90};
    case Severity::Caution:
        return {255, 185, 0};
    case Severity::Fault:
        return {255, 70, 60};
    }
    return Qt::white;
}

SeatStateView::SeatStateView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("seat-state"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    QPalette p = palette();
    p.setColor(QPalette::Window, PanelBlack);
    p.setColor(QPalette::WindowText, PanelBorder); // the frame's colour
    setPalette(p);
    setAutoFillBackground(true);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(Padding, Padding, Padding, Padding);
    column_->setSpacing(Spacing);
    // The stretch stays the last item, since LineAt inserts labels ahead of it; spare height
    // gathers below the lines.
    column_->addStretch();
    Render();
}

void SeatStateView::SetFonts(const QFont& headline, const QFont& line, const QFont& compactHeadline,
                             const QFont& compactLine) {
    headline_ = headline;
    line_ = line;
    compactHeadline_ = compactHeadline;
    compactLine_ = compactLine;
    Render();
}

void SeatStateView::ApplyFonts(const QFont& headline, const QFont& line) {
    for (std::size_t i = 0; i < used_; ++i) {
        const QFont& font = i < 2 ? headline : line;
        if (labels_[i]->font() != font) labels_[i]->setFont(font);
    }
}

void SeatStateView::Show(const SeatState& state) {
    // With no line on show, even an equal state renders again.
    if (state == shown_ && used_ != 0) return;
    shown_ = state;
    Render();
}

QLabel* SeatStateView::LineAt(std::size_t index) {
    while (labels_.size() <= index) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("seat-line-%1").arg(labels_.size()));
        l->setTextFormat(Qt::PlainText);
        // A system's error text or a path can be longer than a line: it
        // wraps, it is never cut.
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column_->insertWidget(static_cast<int>(labels_.size()), l);
        labels_.push_back(l);
    }
    return labels_[index];
}

void SeatStateView::Render() {
    const std::vector<SeatLine> lines = SeatLines(shown_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QLabel* l = LineAt(i);
        if (l->text() != lines[i].Text) l->setText(lines[i].Text);
        const char* level = SeverityName(lines[i].Level);
        // A new label lacks this property, which then reads as an empty string and differs from
        // each named level, so the colour is set on first use.
        if (l->property("severity").toString() != QLatin1String(level)) {
            l->setProperty("severity", QString::fromLatin1(level));
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, SeverityColour(lines[i].Level));
            l->setPalette(p);
        }
        l->setToolTip(lines[i].Text);
        l->show();
    }
    for (std::size_t i = lines.size(); i < labels_.size(); ++i)
        labels_[i]->hide();
    // Set before the fonts are applied and the height is measured: both loop up to used_.
    used_ = lines.size();
    ApplyFonts(headline_, line_);
    // Measured in the full-size fonts on each render, so the panel returns to them once fewer or
    // shorter lines fit.
    compact_ = ContentHeight() > height();
    if (compact_) ApplyFonts(compactHeadline_, compactLine_);
}

std::vector<QLabel*> SeatStateView::Lines() const {
    return {labels_.begin(), labels_.begin() + static_cast<std::ptrdiff_t>(used_)};
}

int SeatStateView::ContentHeight() const {
    const int inner = contentsRect().width() - 2 * Padding;
    // Lines of 20, 20 and 15 px in a 1 px frame take 8 + 2 + 55 + 2 = 67 px, the last 2 being the
    // gaps.
    int h = 2 * Padding + 2 * frameWidth();
    for (std::size_t i = 0; i < used_; ++i)
        h += labels_[i]->heightForWidth(inner) + (i == 0 ? 0 : Spacing);
    return h;
}

} // namespace kestrel
