#pragma once
// The two CSV files of `kestrel-replay export`: one row per frame sent, and
// one row per datagram, command or event. Written to open unedited in a
// spreadsheet and in plotting tools' CSV loaders: a plain header row, a dot
// as the decimal mark whatever the locale, UTF-8 without a byte-order mark,
// one line per row. Pure: the text goes to a caller's sink in pieces.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "recording/recording.h"

namespace kestrel::tools {

// Takes the next piece of the file; false stops the writing (a full disk).
using CsvSink = std::function<bool(std::string_view)>;

// Columns: t (seconds since the recording began), p1..p6 (the positions
// sent), c1..c6 (the positions commanded: where the speed limit lets the
// sent ones follow), effects (the twelve outputs as an integer, bit k-1 =
// output k), state (FrameState). An emergency-stop or release frame carries
// no positions: its row has those of the last position frame, and no
// effects.
inline constexpr std::string_view FramesCsvHeader =
    "t,p1,p2,p3,p4,p5,p6,c1,c2,c3,c4,c5,c6,effects,state\n";
// Columns: t, type (datagram, controller, not-kept, command, event, resync,
// end), name, sender, length, reason, text (EventRow).
inline constexpr std::string_view EventsCsvHeader = "t,type,name,sender,length,reason,text\n";

struct CsvCount {
    std::uint64_t Rows = 0;
    bool Complete = false; // every row reached the sink
};
CsvCount WriteFramesCsv(const rec::Recording& recording, const CsvSink& sink);
CsvCount WriteEventsCsv(const rec::Recording& recording, const CsvSink& sink);

// One text cell: control characters and bytes that are not UTF-8 as \xNN,
// a cell that a spreadsheet would take for a formula (= + - @ first) behind
// a ', and quoted when it holds a comma or a quote.
std::string CsvCell(std::string_view text);

} // namespace kestrel::tools
