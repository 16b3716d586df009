/*
 * Reads an integer in one left-to-right pass over blanks, sign and digits, giving an empty result
 * when no digit is found there, and supplies the Chinese prompts that ask for one.
 */
#include "ui/input_box.h"

namespace kestrel {

namespace {
bool IsBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}
} // namespace

std::optional<std::int32_t> ParseInputBox(const QString& whole) {
    const QString text = whole.left(InputBoxReadLimit);
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    const qsizetype firstDigit = i;
    // Unsigned, because signed overflow would be undefined; 4294967297 wraps to 1 here.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i].unicode() - u'0');
    // Tested by position, since a value of 0 is also what "0" gives.
    if (i == firstDigit) return std::nullopt;
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

QString NotAnIntegerMessage() {
    return QStringLiteral("请输入一个整数。");
}

QString IntegerRangeMessage(std::int32_t low, std::int32_t high) {
    return QStringLiteral("请输入一个 %1 至 %2 之间的整数。").arg(low).arg(high);
}

} // namespace kestrel
