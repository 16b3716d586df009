/*
 * Runs the callback from the Qt event loop when the signal's descriptor turns readable. The raise
 * is taken before the callback, so one that arrives while onWake_ runs activates the notifier
 * again.
 */
#include <QSocketNotifier>

#include "session/wake_watch.h"

namespace kestrel {

struct WakeWatch::Notifier {
    QSocketNotifier Watch;
};

WakeWatch::WakeWatch(WakeSignal& signal, std::function<void()> onWake, QObject* parent)
    : QObject(parent), signal_(signal), onWake_(std::move(onWake)) {
    notifier_.reset(new Notifier{
        QSocketNotifier(static_cast<qintptr>(signal.Native()), QSocketNotifier::Read)});
    QObject::connect(&notifier_->Watch, &QSocketNotifier::activated, this, [this] {
        signal_.Wait(0); // takes the raise: the eventfd reads empty again
        onWake_();
    });
}

// Defaulted here because deleting a Notifier needs its full definition.
WakeWatch::~WakeWatch() = default;

} // namespace kestrel
