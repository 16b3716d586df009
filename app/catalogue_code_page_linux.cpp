#include "app/catalogue_code_page.h"

#include <QStringDecoder>

namespace kestrel {

QString DecodeCatalogueCodePage(std::string_view bytes) {
    // GB18030 holds all of GBK, the code page the catalogues were written in.
    QStringDecoder gb18030("GB18030");
    return gb18030(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace kestrel
