/*
 * Runs the callback from the Qt event loop when the signal's event is set, with no Wait call of
 * its own.
 */
#include <QWinEventNotifier>

#include "session/wake_watch.h"

namespace kestrel {

struct WakeWatch::Notifier {
    QWinEventNotifier Watch;
};

WakeWatch::WakeWatch(WakeSignal& signal, std::function<void()> onWake, QObject* parent)
    : QObject(parent), signal_(signal), onWake_(std::move(onWake)) {
    // The notifier's own wait takes the auto-reset event's raise.
    notifier_.reset(new Notifier{QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(signal.Native()))});
    QObject::connect(&notifier_->Watch, &QWinEventNotifier::activated, this, [this] { onWake_(); });
}

// Defaulted here because deleting a Notifier needs its full definition.
WakeWatch::~WakeWatch() = default;

} // namespace kestrel
