/*
 * Checks each datagram's address against the current allow list and rations what the log says of
 * those refused. Allow replaces the list and reports its oddities; Judge reads it. The refused set
 * and the closing flag outlive a new list, so an address is named at most once per gate.
 */
#include "session/sender_gate.h"

#include "service/log_categories.h"

namespace kestrel {

void SenderGate::Allow(std::string_view allowedSenders) {
    allowed_ = ParseSenderAllowList(allowedSenders);
    for (const std::string& bad : allowed_.Malformed)
        qCWarning(NetLog, "AllowedSenders: cannot read \"%s\"; it allows nobody", bad.c_str());
    for (const std::string& all : allowed_.AdmitAll)
        qCWarning(NetLog, "AllowedSenders: \"%s\" admits every sender", all.c_str());
    if (allowed_.Restricted && allowed_.Networks.empty())
        qCWarning(NetLog,
                  "AllowedSenders names no readable address: no game can move the platform");
}

SenderGate::Verdict SenderGate::Judge(std::uint32_t ip) {
    if (allowed_.Allows(ip)) return {};
    if (refused_.Insert(ip)) {
        qCWarning(NetLog, "motion messages from %s are refused: not among AllowedSenders",
                  FormatIpv4(ip).c_str());
        return {.Passes = false, .Logged = Said::Refused};
    }
    // Insert adds nothing for an address already held, so Contains keeps a repeat from setting off
    // the closing line. With 256 held, the 257th address gets that line and the 258th gets
    // Nothing.
    if (refused_.Full() && !closingLogged_ && !refused_.Contains(ip)) {
        closingLogged_ = true;
        qCWarning(NetLog,
                  "further refused senders are counted, not logged (%zu logged; the "
                  "diagnostics show the count)",
                  refused_.Size());
        return {.Passes = false, .Logged = Said::Closing};
    }
    return {.Passes = false, .Logged = Said::Nothing};
}

} // namespace kestrel
