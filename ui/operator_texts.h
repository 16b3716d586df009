#pragma once
// Texts the operator sees from the session, exactly as the platform has
// always shown them.

namespace kestrel {

inline constexpr const char* CommandEndpointFailedText = "Orvane Socket Error!";
inline constexpr const char* CommandEndpointFailedCaption = "Velora Notice";
inline constexpr const char* MotorEndpointFailedText = "Motor Socket Error!";
inline constexpr const char* MotorEndpointFailedCaption = "Brisane Notice";

// The status line's word on the controller link and on a game that cannot start.
inline constexpr const char* ControllerDisconnectedStatus = "控制器未连接";
inline constexpr const char* ControllerConnectedStatus = "控制器已连接";
inline constexpr const char* GameStartFailedStatus = "游戏无法启动";

} // namespace kestrel
