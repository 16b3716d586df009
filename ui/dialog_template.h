#pragma once
// The layouts of the console's two windows, in dialog units, in the order
// the controls are created (which is also their tab order and stacking).
#include <cstdint>
#include <span>

#include "ui/dialog_units.h"

namespace kestrel {

enum class ControlKind {
    PushButton,
    BitmapButton, // a push button drawn from its image once the look is applied
    Label,        // static text
    Edit,         // one integer, single line
    CheckBox,
    Slider, // vertical, 0 at the top
    ListBox,
    Icon,
    SeatPanel, // the console's own account of the seat
};

enum class TextAlign { Left, Centre, Right };

struct ControlTemplate {
    int Id; // 0 for labels that nothing refers to
    ControlKind Kind;
    const char* Text; // UTF-8
    UnitRect Rect;
    bool Shown;
    TextAlign Align = TextAlign::Left;
};

// Ids of the controls: the main window's, then the service tools, which
// live in the diagnostics window's service panel.
namespace ctl {
constexpr int Exit = 1;
constexpr int Rise = 1066, Fall = 1067, Prepare = 1068;
constexpr int Status = 1015, GameList = 1056, SeatState = 1300;
constexpr int HandleFront = 1112, HandleLeft = 1113, HandleRight = 1114, HandleBack = 1115;
constexpr int ThreeAxis1 = 1116, ThreeAxis2 = 1117, ThreeAxis3 = 1118;
constexpr int SixAxis1 = 1119, SixAxis2 = 1120, SixAxis3 = 1121, SixAxis4 = 1122, SixAxis5 = 1123,
              SixAxis6 = 1124;
constexpr int PoseW = 1125, PoseU = 1126, PoseY = 1127, PoseX = 1128, PoseZ = 1129, PoseV = 1130;
constexpr int AboutOk = 1;
constexpr int SelfTest = 1071, EStopRelease = 1073, EStop = 1074, SixAxisTest = 1064;
constexpr int JogCaption = 1058, JogSlider = 1099;
constexpr int Jog1 = 1100, Jog2 = 1101, Jog3 = 1102, Jog4 = 1105, Jog5 = 1106, Jog6 = 1107;
} // namespace ctl

// The controls that scripts click, by the name they use for them.
struct NamedControl {
    const char* Name;
    int Id;
};
inline constexpr NamedControl ScriptedControls[] = {
    {"exit", ctl::Exit},
    {"prepare", ctl::Prepare},
    {"rise", ctl::Rise},
    {"fall", ctl::Fall},
    {"status", ctl::Status},
    {"game-list", ctl::GameList},
    {"seat-state", ctl::SeatState},
};

constexpr UnitRect MainWindowSize{0, 0, 581, 297};
constexpr UnitRect AboutBoxSize{0, 0, 170, 62};

std::span<const ControlTemplate> MainWindowTemplate();
std::span<const ControlTemplate> AboutBoxTemplate();

} // namespace kestrel
