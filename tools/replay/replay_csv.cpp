/*
 * Turns a recording's records into CSV text, one row per readable frame or per record that
 * EventRowOf gives a row for. Both writers append straight to the string inside a Buffered, call
 * RowDone after each row and Finish at the end, and Buffered passes the text to the sink in
 * pieces. Once the sink has returned false it is not called again, and the count comes back
 * incomplete. CsvCell prepares free text for a cell.
 */
#include "tools/replay/replay_csv.h"

#include <charconv>

#include "tools/replay/replay_report.h"

namespace kestrel::tools {
namespace {

// Rows gather here and reach the sink in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;

class Buffered {
  public:
    // The spare room is for the row that crosses PieceBytes, since a piece is sent only after a
    // whole row.
    explicit Buffered(const CsvSink& sink) : sink_(sink) { text_.reserve(PieceBytes + 4096); }
    std::string& Text() { return text_; }
    // After each row.
    bool RowDone() {
        ++rows_;
        return text_.size() < PieceBytes || Flush();
    }
    bool Flush() {
        if (!ok_) return false;
        if (!text_.empty()) ok_ = sink_(text_);
        text_.clear();
        return ok_;
    }
    // The header is not counted, as only RowDone adds to rows_: a recording without rows gives 0
    // and is complete once the header is through.
    CsvCount Finish() { return {rows_, Flush()}; }

  private:
    // Only a reference, so the sink must outlive this object.
    const CsvSink& sink_;
    std::string text_;
    std::uint64_t rows_ = 0;
    bool ok_ = true;
};

void AppendInt(std::string& out, std::int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room. It takes no notice of the locale.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The length of the UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // The bound is tested before the byte is read, so a sequence cut off by the end of s counts as
    // invalid.
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so the two-byte range starts at
    // 0xC2.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (c == 0xED && b(1) > 0x9F) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;
        // F4 90 80 80 would be U+110000, just past the last code point.
        if (c == 0xF4 && b(1) > 0x8F) return 0;
        return 4;
    }
    return 0;
}

} // namespace

std::string CsvCell(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string cell;
    cell.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        // Only this one byte is escaped and the scan goes on at the next, so a broken sequence
        // swallows nothing: the byte C3 followed by "A" gives \xC3A.
        if (n == 0 || c < 0x20 || c == 0x7F) {
            cell += "\\x";
            cell += digits[c >> 4];
            cell += digits[c & 15];
            ++i;
            continue;
        }
        cell.append(text.substr(i, n));
        i += n;
    }
    // Done before the quoting, so that the ' lands inside the quotes: =1,2 becomes "'=1,2". Line
    // breaks are already escaped by now and need no quoting.
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@'))
        cell.insert(0, 1, '\'');
    if (cell.find_first_of(",\"") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

CsvCount WriteFramesCsv(const rec::Recording& recording, const CsvSink& sink) {
    Buffered out(sink);
    std::string& text = out.Text();
    text.append(FramesCsvHeader);
    for (const rec::Record& r : recording.Records) {
        if (r.Kind != rec::RecordKind::Frame) continue;
        const auto f = rec::ReadFrame(r);
        if (!f) continue;
        text += SecondsText(r.T);
        for (const std::int32_t p : f->Facts.Sent) {
            text += ',';
            AppendInt(text, p);
        }
        for (const std::int32_t c : f->Facts.Commanded) {
            text += ',';
            AppendInt(text, c);
        }
        text += ',';
        // The commas around it are written in any case, so a frame of another type leaves the cell
        // empty and the columns stay in line.
        if (f->Type == rec::FrameType::Position) AppendInt(text, FrameEffects(*f));
        text += ',';
        text += FrameState(*f);
        text += '\n';
        if (!out.RowDone()) return {0, false};
    }
    return out.Finish();
}

CsvCount WriteEventsCsv(const rec::Recording& recording, const CsvSink& sink) {
    Buffered out(sink);
    std::string& text = out.Text();
    text.append(EventsCsvHeader);
    for (const rec::Record& r : recording.Records) {
        const std::optional<EventRow> row = EventRowOf(r);
        if (!row) continue;
        text += SecondsText(row->T);
        text += ',';
        text += row->Type;
        text += ',';
        text += CsvCell(row->Name);
        text += ',';
        text += row->Sender;
        text += ',';
        // A missing length leaves the cell empty, which keeps it apart from a length of 0.
        if (row->Length) AppendInt(text, static_cast<std::int64_t>(*row->Length));
        text += ',';
        text += CsvCell(row->Reason);
        text += ',';
        text += CsvCell(row->Text);
        text += '\n';
        if (!out.RowDone()) return {0, false};
    }
    return out.Finish();
}

} // namespace kestrel::tools
