/*
 * Folds the error codes of two keepers into one state and reports when it turns between kept and
 * failing. Check compares the fresh state with the remembered one, logs a turn and returns it for
 * the caller to pass on.
 */
#include "session/state_memory.h"

#include <cstring>

#include "service/log_categories.h"
#include "session/last_frame.h"
#include "session/ride_intensity.h"
#include "session/state_file_keeper.h"

namespace kestrel {

std::optional<StateMemoryWatch::Turn> StateMemoryWatch::Check(const LastFrameKeeper* lastFrame,
                                                              const StateFileKeeper* intensity,
                                                              const std::string& folder) {
    StateMemory now;
    // The last frame's error hides the intensity's when both fail; a null keeper counts as having
    // no error.
    if (const int e = lastFrame ? lastFrame->Error() : 0; e != 0)
        now = {StateMemory::Is::Failing, lastFrame->Path(), e};
    else if (const int i = intensity ? intensity->Error() : 0; i != 0)
        now = {StateMemory::Is::Failing, folder + "/" + RideIntensityFileName, i};
    if (now == memory_) return std::nullopt;
    const bool wasOk = memory_.Ok();
    memory_ = now;
    // Another path or errno while still failing, say 28 after 13, is remembered but is no turn.
    if (wasOk == now.Ok()) return std::nullopt;
    if (now.Ok()) {
        qCInfo(ConsoleLog, "state folder %s keeps the last frame and the ride intensity again",
               folder.c_str());
        return Turn{};
    }
    const QString why = QStringLiteral("cannot write %1: %2")
                            .arg(QString::fromStdString(now.Path),
                                 QString::fromLocal8Bit(std::strerror(now.Error)));
    qCWarning(ConsoleLog,
              "state folder %s keeps neither the last frame nor the ride intensity (%s): "
              "after a restart the console will not know where the platform stood",
              folder.c_str(), qUtf8Printable(why));
    return Turn{.Ok = false, .Why = why};
}

} // namespace kestrel
