/*
 * Decodes GB18030 through Qt's QStringDecoder, which may lack that converter.
 */
#include "service/gb18030_text.h"

#include <QStringDecoder>

namespace kestrel {

bool DecodeGb18030(std::string_view bytes, QString& out) {
    QStringDecoder gb("GB18030", QStringDecoder::Flag::Stateless);
    // Tested before the assignment, so that a failure leaves out as it was.
    if (!gb.isValid()) return false;
    out = gb(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return true;
}

} // namespace kestrel
