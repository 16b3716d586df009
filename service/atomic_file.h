#pragma once
// A small file replaced whole: the metrics for node-exporter, the last frame
// and the ride intensity kept across a restart.
#include <string>
#include <string_view>

namespace kestrel {

// Replaces folder/name with bytes so that a reader sees the old file or the
// new one, never a part: a temporary file in the same folder (hidden, so that
// it never matches *.prom), written, flushed to disk, made readable by all
// (node-exporter runs as another user), then renamed over the target.
// Returns 0, or the errno of the step that failed; then the temporary is
// gone and the old file is as it was.
int WriteFileAtomically(const std::string& folder, const std::string& name, std::string_view bytes);
// The same for a path: its folder is what comes before the last '/'.
int WriteFileAtomically(const std::string& path, std::string_view bytes);

} // namespace kestrel
