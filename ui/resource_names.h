#pragma once
// The images compiled into the programs (res/resources.qrc), by what they
// show. Their aliases keep the platform's resource numbers, which the
// window's images have always been known by.
namespace kestrel::res {

inline constexpr char ExitButtonImage[] = ":/res/190.bmp";
inline constexpr char PrepareButtonImage[] = ":/res/203.bmp";
inline constexpr char RiseButtonImage[] = ":/res/194.bmp";
inline constexpr char FallButtonImage[] = ":/res/195.bmp";
inline constexpr char ApplicationIcon[] = ":/res/128.png";

} // namespace kestrel::res
