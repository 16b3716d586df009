#pragma once
// The catalogue's bytes that are not UTF-8, read in the Chinese code page
// the catalogues were written in. Each system has its own converter.
#include <QString>
#include <string_view>

namespace kestrel {

QString DecodeCatalogueCodePage(std::string_view bytes);

} // namespace kestrel
