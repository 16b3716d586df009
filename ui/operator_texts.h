#pragma once
// The words the operator reads, exactly as the platform has always shown
// them. The session reports in domain terms; only the window turns them
// into text.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "core/controller_port.h"
#include "core/motion_profile.h"
#include "session/console_session.h"
#include "session/seat_state.h"

namespace kestrel {

inline constexpr char GameStartFailedStatus[] = "游戏无法启动";

// The context menu's ride timer, its choices in minutes, the status line a
// minute before the end and at the end, and the seat panel's time left.
inline constexpr char RideTimerEntryText[] = "设定游戏时间";
inline constexpr char RideTimerCancelText[] = "取消游戏时间";
inline constexpr int RideTimerChoices[] = {5, 10, 15, 20, 30};
inline QString RideTimerChoiceText(int minutes) {
    return QStringLiteral("%1 分钟").arg(minutes);
}
inline constexpr char RideOneMinuteStatus[] = "游戏时间还剩一分钟";
inline constexpr char RideEndedStatus[] = "游戏时间到";
inline QString RideLeftText(std::int64_t seconds) {
    return QStringLiteral("游戏时间：剩余 %1:%2")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The context menu's ride intensity: the entry, its choices, and the status
// line while it is below 100 %.
inline constexpr char IntensityEntryText[] = "运动强度";
inline QString IntensityChoiceText(int percent) {
    return QStringLiteral("%1%").arg(percent);
}
inline QString IntensityStatusText(int percent) {
    return QString::fromUtf8(IntensityEntryText) + QStringLiteral(" %1%").arg(percent);
}

constexpr const char* StatusText(OperatorStatus status) noexcept {
    switch (status) {
    case OperatorStatus::NotReady:
        return "未准备好";
    case OperatorStatus::Preparing:
        return "中位准备";
    case OperatorStatus::Rising:
        return "升到高位";
    case OperatorStatus::Falling:
        return "回到低位";
    case OperatorStatus::SignalLost:
        return "信号中断";
    case OperatorStatus::SignalRestored:
        return "信号恢复";
    case OperatorStatus::ControllerDisconnected:
        return "控制器未连接";
    case OperatorStatus::ControllerConnected:
        return "控制器已连接";
    case OperatorStatus::FallingAfterUncleanEnd:
        return "异常退出后平台下降";
    case OperatorStatus::SettingsError:
        return "设置错误";
    }
    return "";
}

// Every text the status line can show, for sizing it.
inline QStringList AllStatusTexts() {
    QStringList all;
    for (int s = 0; s <= static_cast<int>(OperatorStatus::SettingsError); ++s)
        all << QString::fromUtf8(StatusText(static_cast<OperatorStatus>(s)));
    all << QString::fromUtf8(GameStartFailedStatus);
    all << QString::fromUtf8(RideOneMinuteStatus) << QString::fromUtf8(RideEndedStatus);
    for (const std::int32_t p : IntensityChoices)
        all << IntensityStatusText(p);
    all << IntensityStatusText(MinIntensityPercent);
    return all;
}

// The box shown when an endpoint cannot be opened: its text and caption.
struct EndpointAlert {
    const char* Text;
    const char* Caption;
};
constexpr EndpointAlert EndpointFailedAlert(Endpoint endpoint) noexcept {
    return endpoint == Endpoint::Command ? EndpointAlert{"Orvane Socket Error!", "Velora Notice"}
                                         : EndpointAlert{"Motor Socket Error!", "Brisane Notice"};
}

// The box at start when the stroke cannot be moved in; %1 and %2 are MinSum
// and MaxSum as read.
inline constexpr char StrokeErrorCaption[] = "设置错误";
inline constexpr char StrokeErrorText[] =
    "设置错误：MinSum=%1 与 MaxSum=%2 之间的行程超出 32 位整数范围。\n"
    "平台不会运动：请改正 NetandMotorconfig.ini 后重新启动。";

// The seat-state panel: the console's own account of the seat, which no
// game's message replaces. Each line has a severity that gives its colour,
// so that the operator sees from across the room whether all is well.
enum class Severity : std::uint8_t { Good, Caution, Fault };

struct SeatLine {
    QString Text;
    Severity Level = Severity::Good;
};

inline SeatLine ActivityLine(SeatActivity a) {
    const auto line = [](const char* text, Severity level) {
        return SeatLine{QString::fromUtf8(text), level};
    };
    switch (a) {
    case SeatActivity::Idle:
        return line("平台：未准备，游戏不能移动", Severity::Caution);
    case SeatActivity::Preparing:
        return line("平台：正在中位准备", Severity::Caution);
    case SeatActivity::Ready:
        return line("平台：已就绪，等待游戏", Severity::Good);
    case SeatActivity::GameMoving:
        return line("平台：游戏运动中", Severity::Good);
    case SeatActivity::Parked:
        return line("平台：游戏无信号，停在中位", Severity::Caution);
    case SeatActivity::Rising:
        return line("平台：正在升到高位", Severity::Caution);
    case SeatActivity::Lowering:
        return line("平台：正在回到低位", Severity::Caution);
    case SeatActivity::FallingAfterUncleanEnd:
        return line("平台：异常退出后正在下降", Severity::Fault);
    case SeatActivity::SelfTest:
        return line("平台：自测中", Severity::Caution);
    case SeatActivity::EmergencyStop:
        return line("平台：急停", Severity::Fault);
    case SeatActivity::StrokeRefused:
        return line("平台：行程设置错误，拒绝运动", Severity::Fault);
    }
    return {};
}

inline SeatLine DeliveryLine(FrameDelivery d, const QString& detail) {
    const auto line = [](const char* text, Severity level) {
        return SeatLine{QString::fromUtf8(text), level};
    };
    // The detail is the system's own: an interface's name, an error text.
    const auto with = [&detail](const char* text) {
        return SeatLine{detail.isEmpty() ? QString::fromUtf8(text)
                                         : QString::fromUtf8(text) + QStringLiteral("（") + detail +
                                               QStringLiteral("）"),
                        Severity::Fault};
    };
    switch (d) {
    case FrameDelivery::NotYet:
        return line("控制器：尚未发送", Severity::Caution);
    case FrameDelivery::Reaching:
        return line("控制器：帧正常发出", Severity::Good);
    case FrameDelivery::NoCarrier:
        return with("控制器：无载波");
    case FrameDelivery::InterfaceDown:
        return with("控制器：网口已关闭");
    case FrameDelivery::NoAddress:
        return line("控制器：本机无 192.168.15.x 地址", Severity::Fault);
    case FrameDelivery::Unreachable:
        return with("控制器：不可达");
    case FrameDelivery::NoEndpoint:
        return with("控制器：端口未打开");
    }
    return {};
}

// The lines under the two above, each present only while its fault holds.
inline QString GamePortClosedText(const QString& detail) {
    return QStringLiteral("游戏无法连到本机：") + detail;
}
inline QString RecorderFailingText(const QString& detail) {
    return QStringLiteral("黑匣子未在记录：") + detail;
}
inline QString StateMemoryFailingText(const QString& detail) {
    return QStringLiteral("状态文件夹无法写入：") + detail;
}

inline std::vector<SeatLine> SeatLines(const SeatState& s) {
    const auto q = [](const std::string& t) { return QString::fromStdString(t); };
    std::vector<SeatLine> lines{ActivityLine(s.Activity),
                                DeliveryLine(s.Delivery, q(s.DeliveryDetail))};
    if (s.GamePortClosed)
        lines.push_back({GamePortClosedText(q(s.GamePortDetail)), Severity::Fault});
    if (s.RecorderFailing)
        lines.push_back({RecorderFailingText(q(s.RecorderDetail)), Severity::Caution});
    if (s.StateMemoryFailing)
        lines.push_back({StateMemoryFailingText(q(s.StateMemoryDetail)), Severity::Caution});
    if (s.RideSecondsLeft)
        lines.push_back({RideLeftText(*s.RideSecondsLeft),
                         *s.RideSecondsLeft <= 60 ? Severity::Caution : Severity::Good});
    return lines;
}

} // namespace kestrel
