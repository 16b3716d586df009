#pragma once
// Texts the operator sees from the session, exactly as the platform has
// always shown them.

namespace kestrel {

inline constexpr const char* CommandEndpointFailedText = "Orvane Socket Error!";
inline constexpr const char* CommandEndpointFailedCaption = "Velora Notice";
inline constexpr const char* MotorEndpointFailedText = "Motor Socket Error!";
inline constexpr const char* MotorEndpointFailedCaption = "Brisane Notice";

} // namespace kestrel
