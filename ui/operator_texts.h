#pragma once
// The words the operator reads, exactly as the platform has always shown
// them. The session reports in domain terms; only the window turns them
// into text.
#include <QString>
#include <QStringList>

#include "core/controller_port.h"
#include "core/motion_profile.h"
#include "session/console_session.h"

namespace kestrel {

inline constexpr char GameStartFailedStatus[] = "游戏无法启动";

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
    for (int s = 0; s <= static_cast<int>(OperatorStatus::FallingAfterUncleanEnd); ++s)
        all << QString::fromUtf8(StatusText(static_cast<OperatorStatus>(s)));
    all << QString::fromUtf8(GameStartFailedStatus);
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

} // namespace kestrel
