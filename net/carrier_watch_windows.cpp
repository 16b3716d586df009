// The IP helper calls its change notifications on a thread of its own: the
// callbacks only set an event, which a QWinEventNotifier hands to the
// watch's thread (the session's), and there the tables are read whole and
// the verdict made. Reading them whole costs a few microseconds on a seat PC
// with a handful of interfaces, and a notification is rare.
#include "net/carrier_watch.h"

// winsock2.h before anything that pulls in windows.h, and the IP helper's
// MIB_* types only once ws2ipdef.h (from ws2tcpip.h) has defined the socket
// address types they hold: two blocks, so that sorting keeps the order.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

// The header's notifier member is Linux's; its destructor runs here too.
#include <QSocketNotifier>
#include <QWinEventNotifier>

#include <cerrno>
#include <cstring>

#include "net/wire_addresses.h"

namespace kestrel {

namespace {

// The interface's friendly name ("Ethernet 2") in UTF-8, cut between
// characters to what ControllerCarrier holds.
void CopyAlias(const wchar_t* alias, std::array<char, 16>& out) {
    std::array<char, 64> utf8{};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, alias, -1, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, nullptr);
    std::size_t len = n > 0 ? std::strlen(utf8.data()) : 0;
    if (len > out.size() - 1) {
        len = out.size() - 1;
        while (len > 0 && (static_cast<unsigned char>(utf8[len]) & 0xC0) == 0x80)
            --len;
    }
    out = {};
    std::memcpy(out.data(), utf8.data(), len);
}

ControllerCarrier ReadCarrier() {
    ControllerCarrier c;
    c.Is = ControllerCarrier::State::NoAddress;
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    if (::GetUnicastIpAddressTable(AF_INET, &table) != NO_ERROR) return c;
    bool found = false;
    NET_LUID luid{};
    for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
        const MIB_UNICASTIPADDRESS_ROW& row = table->Table[i];
        const std::uint32_t ip = ntohl(row.Address.Ipv4.sin_addr.s_addr);
        if (!InControllerSubnet(ip)) continue;
        found = true;
        luid = row.InterfaceLuid;
    }
    ::FreeMibTable(table);
    if (!found) return c;
    MIB_IF_ROW2 entry{};
    entry.InterfaceLuid = luid;
    if (::GetIfEntry2(&entry) != NO_ERROR) return c;
    CopyAlias(entry.Alias, c.Interface);
    if (entry.AdminStatus != NET_IF_ADMIN_STATUS_UP)
        c.Is = ControllerCarrier::State::InterfaceDown;
    else if (entry.MediaConnectState == MediaConnectStateDisconnected ||
             entry.OperStatus == IfOperStatusDown || entry.OperStatus == IfOperStatusLowerLayerDown)
        c.Is = ControllerCarrier::State::NoCarrier;
    else
        c.Is = ControllerCarrier::State::Up;
    return c;
}

void WINAPI OnInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW /*row*/,
                              MIB_NOTIFICATION_TYPE /*type*/) {
    ::SetEvent(static_cast<HANDLE>(context));
}

void WINAPI OnAddressChange(PVOID context, PMIB_UNICASTIPADDRESS_ROW /*row*/,
                            MIB_NOTIFICATION_TYPE /*type*/) {
    ::SetEvent(static_cast<HANDLE>(context));
}

} // namespace

struct CarrierWatch::Watch {
    HANDLE Changed = nullptr;
    HANDLE Interfaces = nullptr;
    HANDLE Addresses = nullptr;
    std::unique_ptr<QWinEventNotifier> Notifier;

    ~Watch() {
        Notifier.reset();
        // Waits for a callback still running: after this none touches Changed.
        if (Interfaces != nullptr) ::CancelMibChangeNotify2(Interfaces);
        if (Addresses != nullptr) ::CancelMibChangeNotify2(Addresses);
        if (Changed != nullptr) ::CloseHandle(Changed);
    }
};

CarrierWatch::CarrierWatch(QObject* parent) : QObject(parent) {}

CarrierWatch::~CarrierWatch() {
    Stop();
}

int CarrierWatch::Start(Listener listener) {
    Stop();
    auto w = std::make_unique<Watch>();
    w->Changed = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w->Changed == nullptr) return ENOMEM;
    // An interface's carrier and state, and the addresses that say which
    // one holds the controller's subnet.
    if (::NotifyIpInterfaceChange(AF_INET, OnInterfaceChange, w->Changed, FALSE, &w->Interfaces) !=
            NO_ERROR ||
        ::NotifyUnicastIpAddressChange(AF_INET, OnAddressChange, w->Changed, FALSE,
                                       &w->Addresses) != NO_ERROR)
        return ENOTSUP;
    listener_ = std::move(listener);
    last_ = {};
    w->Notifier = std::make_unique<QWinEventNotifier>(w->Changed);
    connect(w->Notifier.get(), &QWinEventNotifier::activated, this, [this] {
        const ControllerCarrier now = ReadCarrier();
        if (now == last_) return;
        last_ = now;
        if (listener_) listener_(now);
    });
    watch_ = std::move(w);
    // The tables as they stand, heard once the loop runs, as on Linux.
    ::SetEvent(watch_->Changed);
    return 0;
}

void CarrierWatch::Stop() {
    watch_.reset();
}

} // namespace kestrel
