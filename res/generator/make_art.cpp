// Renders the console's bitmaps, its icon and its background tile.
//
// Everything is drawn from code so the art can be regenerated after a tweak
// instead of being hand-edited pixel by pixel. The outputs are committed; the
// console build does not run this program.
//
//   make_art <output-folder>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int kButtonWidth = 121;
constexpr int kButtonHeight = 40;

// The console paints the buttons over this colour, so the pixels outside the
// rounded corners must match it or the corners show as a box.
const QColor kBackdrop(12, 12, 12);

bool fail(const QString& message) {
    std::fprintf(stderr, "make_art: %s\n", qPrintable(message));
    return false;
}

QFont labelFont(int pixelSize) {
    QFont font;
    // Zen Hei ships only a regular weight; Qt emboldens it synthetically, which
    // is what gives the labels their weight at this small size.
    font.setFamilies({"WenQuanYi Zen Hei", "Noto Sans CJK SC", "sans-serif"});
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QPainterPath roundedFace() {
    QPainterPath path;
    // Half-pixel inset puts the 1 px rim on pixel centres, so it stays crisp.
    path.addRoundedRect(QRectF(0.5, 0.5, kButtonWidth - 1.0, kButtonHeight - 1.0), 5.0, 5.0);
    return path;
}

QImage renderButton(const QString& label) {
    QImage image(kButtonWidth, kButtonHeight, QImage::Format_RGB32);
    image.fill(kBackdrop);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QPainterPath face = roundedFace();

    QLinearGradient body(0, 0, 0, kButtonHeight);
    body.setColorAt(0.00, QColor(92, 92, 96));
    body.setColorAt(0.48, QColor(58, 58, 62));
    body.setColorAt(0.52, QColor(36, 36, 40));
    body.setColorAt(1.00, QColor(22, 22, 24));
    p.fillPath(face, body);

    p.save();
    p.setClipPath(face);

    // The gloss stops sharply at mid-height: that hard edge is what reads as a
    // curved, reflective face rather than a flat gradient.
    QLinearGradient gloss(0, 1, 0, kButtonHeight / 2.0);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 96));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 18));
    QPainterPath band;
    band.addRoundedRect(QRectF(2, 1.5, kButtonWidth - 4, kButtonHeight / 2.0 - 1.5), 4, 4);
    p.fillPath(band, gloss);

    const QColor orange(255, 140, 26);
    QLinearGradient glow(0, 23, 0, 37);
    glow.setColorAt(0.0, QColor(orange.red(), orange.green(), orange.blue(), 0));
    glow.setColorAt(0.6, QColor(orange.red(), orange.green(), orange.blue(), 55));
    glow.setColorAt(1.0, QColor(orange.red(), orange.green(), orange.blue(), 170));
    p.fillRect(QRectF(1, 23, kButtonWidth - 2, 14), glow);
    // Stop short of the corners so the line does not poke through the rim.
    p.fillRect(QRectF(5, 37, kButtonWidth - 10, 2), orange);
    p.restore();

    p.setPen(QPen(QColor(184, 184, 188), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(face);

    // Centred over the area above the glow, not the whole face, so the label
    // sits optically in the middle of the dark part.
    const QRect textArea(0, 0, kButtonWidth, 37);
    p.setFont(labelFont(17));
    p.setPen(QColor(0, 0, 0, 170));
    p.drawText(textArea.translated(1, 1), Qt::AlignCenter, label);
    p.setPen(Qt::white);
    p.drawText(textArea, Qt::AlignCenter, label);
    p.end();
    return image;
}

// Median cut: the exit bitmap has to be palettised, and Qt's own reduction
// falls back to a fixed colour cube that bands the grey gradient badly.
QList<QRgb> medianCutPalette(const QImage& image, int maxColours) {
    std::map<QRgb, int> histogram;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++histogram[line[x] | 0xff000000u];
    }

    using Entry = std::pair<QRgb, int>;
    std::vector<std::vector<Entry>> boxes(1);
    boxes[0].assign(histogram.begin(), histogram.end());
    if (static_cast<int>(boxes[0].size()) <= maxColours) {
        QList<QRgb> exact;
        for (const Entry& e : boxes[0])
            exact.append(e.first);
        return exact;
    }

    const std::array<int (*)(QRgb), 3> channel = {qRed, qGreen, qBlue};
    auto widest = [&](const std::vector<Entry>& box, int& range) {
        int best = 0;
        range = -1;
        for (int c = 0; c < 3; ++c) {
            int lo = 255, hi = 0;
            for (const Entry& e : box) {
                lo = std::min(lo, channel[c](e.first));
                hi = std::max(hi, channel[c](e.first));
            }
            if (hi - lo > range) {
                range = hi - lo;
                best = c;
            }
        }
        return best;
    };

    while (static_cast<int>(boxes.size()) < maxColours) {
        // Split the box with the most pixels times spread, so large smooth
        // areas (the gradient) get their share of entries.
        int pick = -1;
        long long pickScore = 0;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
            if (boxes[i].size() < 2) continue;
            int range = 0;
            widest(boxes[i], range);
            long long pixels = 0;
            for (const Entry& e : boxes[i])
                pixels += e.second;
            const long long score = pixels * (range + 1);
            if (range > 0 && score > pickScore) {
                pickScore = score;
                pick = i;
            }
        }
        if (pick < 0) break;

        std::vector<Entry>& box = boxes[pick];
        int range = 0;
        const int c = widest(box, range);
        std::sort(box.begin(), box.end(), [&](const Entry& a, const Entry& b) {
            return channel[c](a.first) < channel[c](b.first);
        });
        long long total = 0;
        for (const Entry& e : box)
            total += e.second;
        long long running = 0;
        std::size_t cut = 1;
        for (; cut < box.size(); ++cut) {
            running += box[cut - 1].second;
            if (running * 2 >= total) break;
        }
        cut = std::clamp<std::size_t>(cut, 1, box.size() - 1);
        std::vector<Entry> upper(box.begin() + static_cast<std::ptrdiff_t>(cut), box.end());
        box.resize(cut);
        boxes.push_back(std::move(upper));
    }

    QList<QRgb> palette;
    for (const auto& box : boxes) {
        long long r = 0, g = 0, b = 0, n = 0;
        for (const Entry& e : box) {
            r += static_cast<long long>(qRed(e.first)) * e.second;
            g += static_cast<long long>(qGreen(e.first)) * e.second;
            b += static_cast<long long>(qBlue(e.first)) * e.second;
            n += e.second;
        }
        palette.append(qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n)));
    }
    return palette;
}

std::uint32_t readLe(const QByteArray& data, int offset, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(data[offset + i]);
    return value;
}

// The console and the resource tooling care about the exact bit depth, and
// Qt's writer picks it from the image format, so check what actually landed.
bool saveBmp(QImage image, const QString& path, int bitsPerPixel) {
    // Qt writes whole scanlines, alignment padding included, and converted
    // images leave that padding uninitialised; clear it so reruns are
    // byte-identical and the committed files do not churn.
    const qsizetype used = (qsizetype(image.width()) * image.depth() + 7) / 8;
    for (int y = 0; y < image.height(); ++y)
        std::memset(image.scanLine(y) + used, 0, size_t(image.bytesPerLine() - used));
    if (!image.save(path, "BMP")) return fail("cannot write " + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail("cannot reread " + path);
    const QByteArray head = file.read(54);
    if (head.size() < 54 || head[0] != 'B' || head[1] != 'M')
        return fail(path + " is not a BMP file");
    const auto width = static_cast<std::int32_t>(readLe(head, 18, 4));
    const auto height = static_cast<std::int32_t>(readLe(head, 22, 4));
    const int bpp = static_cast<int>(readLe(head, 28, 2));
    if (width != image.width() || std::abs(height) != image.height())
        return fail(QString("%1 came out %2 x %3").arg(path).arg(width).arg(height));
    if (bpp != bitsPerPixel)
        return fail(
            QString("%1 came out at %2 bpp, wanted %3").arg(path).arg(bpp).arg(bitsPerPixel));
    std::printf("%-22s %3d x %-3d %2d bpp %6lld bytes\n", qPrintable(QDir(path).dirName()), width,
                std::abs(height), bpp, static_cast<long long>(file.size()));
    return true;
}

// One toy block in oblique projection: front square, top and right faces
// receding up and to the right.
void drawBlock(QPainter& p, QPointF at, qreal side, QPointF depth, QColor base, QChar letter,
               bool withLetter, qreal outline) {
    const qreal x = at.x(), y = at.y(), s = side, dx = depth.x(), dy = depth.y();
    const QColor edge = base.darker(230);
    const QPen pen(edge, outline, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);

    QPolygonF top({{x, y}, {x + dx, y - dy}, {x + s + dx, y - dy}, {x + s, y}});
    QPolygonF right({{x + s, y}, {x + s + dx, y - dy}, {x + s + dx, y + s - dy}, {x + s, y + s}});
    const QRectF front(x, y, s, s);

    p.setPen(pen);
    p.setBrush(base.lighter(135));
    p.drawPolygon(top);
    p.setBrush(base.darker(150));
    p.drawPolygon(right);

    QLinearGradient shade(front.topLeft(), front.bottomRight());
    shade.setColorAt(0, base.lighter(112));
    shade.setColorAt(1, base.darker(112));
    p.setBrush(shade);
    p.drawRect(front);

    // A raised inner panel, the way wooden blocks have a bevelled border.
    const qreal inset = s * 0.12;
    const QRectF panel = front.adjusted(inset, inset, -inset, -inset);
    p.setPen(QPen(base.darker(130), outline * 0.6));
    p.setBrush(Qt::NoBrush);
    p.drawRect(panel);

    if (!withLetter) return;

    QFont font;
    font.setFamilies({"DejaVu Sans", "WenQuanYi Zen Hei", "sans-serif"});
    font.setPixelSize(100);
    font.setBold(true);
    QPainterPath glyph;
    glyph.addText(0, 0, font, QString(letter));
    // Fit by the glyph's ink, not font metrics, so every letter is centred the
    // same way regardless of side bearings.
    const QRectF ink = glyph.boundingRect();
    const qreal scale = (panel.height() * 0.78) / ink.height();
    QTransform t;
    t.translate(panel.center().x(), panel.center().y());
    t.scale(scale, scale);
    t.translate(-ink.center().x(), -ink.center().y());
    glyph = t.map(glyph);

    const bool lightFace = base.lightness() > 140;
    // At small sizes an outline around the glyph eats its counters; only the
    // large image has the room for one.
    if (outline <= 1.0)
        p.setPen(QPen(lightFace ? base.darker(200) : base.darker(250), outline * 0.9, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
    else
        p.setPen(Qt::NoPen);
    p.setBrush(lightFace ? QColor(60, 40, 10) : QColor(255, 255, 255));
    p.drawPath(glyph);
}

QImage renderIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Laid out on a 48-unit grid and scaled, so all sizes share one picture.
    p.scale(size / 48.0, size / 48.0);

    const qreal side = 17.0;
    const QPointF depth(6.0, 4.5);
    // Thicker lines at small sizes keep the blocks apart once scaled down.
    const qreal outline = size >= 48 ? 1.0 : 48.0 / size * 0.7;
    // Below about 10 px of block face a letter is only a smudge; leave the
    // faces plain and let the colours carry the picture.
    const bool letters = size >= 32;

    const qreal left = 3.0, baseline = 43.25;
    const QPointF bottomLeft(left, baseline - side);
    const QPointF bottomRight(left + side + 2.0, baseline - side);
    const QPointF topBlock(left + (side + 2.0) / 2.0, baseline - 2 * side);

    // Back to front: the top block overlaps the top faces of the lower two.
    drawBlock(p, bottomLeft, side, depth, QColor(40, 110, 220), QChar('E'), letters, outline);
    drawBlock(p, bottomRight, side, depth, QColor(246, 196, 40), QChar('S'), letters, outline);
    drawBlock(p, topBlock, side, depth, QColor(220, 52, 44), QChar('K'), letters, outline);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void appendLe(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Classic DIB payloads rather than embedded PNGs: every Windows resource
// compiler and icon loader reads these, old or new.
QByteArray iconDib(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    const int pixelBytes = w * h * 4;
    const int maskBytes = maskStride * h;

    QByteArray out;
    appendLe(out, 40, 4);
    appendLe(out, static_cast<std::uint32_t>(w), 4);
    appendLe(out, static_cast<std::uint32_t>(h * 2), 4); // colour rows plus mask rows
    appendLe(out, 1, 2);
    appendLe(out, 32, 2);
    appendLe(out, 0, 4);
    appendLe(out, static_cast<std::uint32_t>(pixelBytes + maskBytes), 4);
    appendLe(out, 0, 4);
    appendLe(out, 0, 4);
    appendLe(out, 0, 4);
    appendLe(out, 0, 4);

    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(static_cast<char>(qBlue(line[x])));
            out.append(static_cast<char>(qGreen(line[x])));
            out.append(static_cast<char>(qRed(line[x])));
            out.append(static_cast<char>(qAlpha(line[x])));
        }
    }
    // Readers that ignore alpha fall back to this mask: set bit = see-through.
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) < 128)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

bool saveIco(const std::vector<QImage>& images, const QString& path) {
    QByteArray out;
    appendLe(out, 0, 2);
    appendLe(out, 1, 2); // 1 = icon, 2 = cursor
    appendLe(out, static_cast<std::uint32_t>(images.size()), 2);

    std::vector<QByteArray> payloads;
    for (const QImage& image : images)
        payloads.push_back(iconDib(image));

    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.append(static_cast<char>(images[i].width() & 0xff)); // 0 would mean 256
        out.append(static_cast<char>(images[i].height() & 0xff));
        out.append('\0'); // no palette
        out.append('\0');
        appendLe(out, 1, 2);
        appendLe(out, 32, 2);
        appendLe(out, static_cast<std::uint32_t>(payloads[i].size()), 4);
        appendLe(out, offset, 4);
        offset += static_cast<std::uint32_t>(payloads[i].size());
    }
    for (const QByteArray& payload : payloads)
        out.append(payload);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return fail("cannot write " + path);
    std::printf("%-22s %d images %12lld bytes\n", qPrintable(QDir(path).dirName()),
                static_cast<int>(images.size()), static_cast<long long>(out.size()));
    return true;
}

// Near-black with a faint weave. Every pattern period divides the tile size,
// so it repeats without seams; the noise comes from a fixed hash so reruns
// produce identical bytes.
QImage renderBackdropTile(int size) {
    QImage image(size, size, QImage::Format_RGB888);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                              static_cast<std::uint32_t>(y) * 0x85EBCA77u;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            const int noise = static_cast<int>(h % 5) - 2;
            const int weave = ((x + y) % 4 == 0) ? 2 : (((x - y + size) % 8 == 0) ? 1 : 0);
            const int v = 13 + noise + weave;
            image.setPixelColor(x, y, QColor(v, v, v + 1));
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Must render on build machines and CI with no display at all.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: make_art <output-folder>\n");
        return 2;
    }
    const QDir out(args[1]);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "make_art: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    const QFont font = labelFont(17);
    const QString resolved = QFontInfo(font).family();
    std::printf("label font: %s\n", qPrintable(resolved));
    const QFontMetrics metrics(font);
    for (const QChar ch : QString::fromUtf8("中位准备平台上升下降"))
        if (!metrics.inFont(ch))
            std::fprintf(stderr, "make_art: warning: %s lacks U+%04X, falling back\n",
                         qPrintable(resolved), ch.unicode());

    struct Button {
        const char* file;
        const char* label;
        int bpp;
    };
    const Button buttons[] = {
        {"button_exit.bmp", "Exit", 8},
        {"button_prepare.bmp", "中位准备", 24},
        {"button_rise.bmp", "平台上升", 24},
        {"button_fall.bmp", "平台下降", 24},
    };

    bool ok = true;
    for (const Button& b : buttons) {
        const QImage rgb = renderButton(QString::fromUtf8(b.label));
        QImage image;
        if (b.bpp == 8)
            image = rgb.convertToFormat(QImage::Format_Indexed8, medianCutPalette(rgb, 256));
        else
            image = rgb.convertToFormat(QImage::Format_RGB888);
        ok = saveBmp(image, out.filePath(b.file), b.bpp) && ok;
    }

    const QImage icon48 = renderIcon(48);
    ok = saveIco({icon48, renderIcon(32), renderIcon(16)}, out.filePath("kestrel.ico")) && ok;
    if (!icon48.save(out.filePath("kestrel.png"), "PNG")) ok = fail("cannot write kestrel.png");
    // The desktop's icon theme wants the picture at its usual sizes, each
    // drawn at that size rather than scaled from another.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString name = QStringLiteral("icons/%1x%1/kestrel.png").arg(size);
        if (!QDir().mkpath(QFileInfo(out.filePath(name)).path()) ||
            !renderIcon(size).save(out.filePath(name), "PNG"))
            ok = fail("cannot write " + name);
    }

    ok = saveBmp(renderBackdropTile(64), out.filePath("Black.bmp"), 24) && ok;
    return ok ? 0 : 1;
}
