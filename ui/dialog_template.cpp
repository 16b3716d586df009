/*
 * Holds the control layouts of the main window and the about box as constant tables and hands each
 * out as a read-only span. Nothing is computed or created here: a caller walks the rows in order,
 * builds a control from each and scales its rectangle from dialog units. With base units of 8 by
 * 16 pixels, {154, 37, 50, 14} becomes 308, 74, 100, 28.
 */
#include "ui/dialog_template.h"

namespace kestrel {

namespace {

using K = ControlKind;
using A = TextAlign;

// Row order is behaviour, not tidiness: tabbing through the pose boxes goes W, U, Y, X, Z, V, so
// sorting the rows by position or id would change it. Rectangles must stay inside MainWindowSize,
// 581 by 297; the seat panel ends at 212 + 83 = 295, two units above the bottom edge.
constexpr ControlTemplate MainWindow[] = {
    {ctl::Exit, K::BitmapButton, "退出系统", {154, 91, 50, 14}, true},
    {ctl::Rise, K::BitmapButton, "平台上升", {68, 37, 50, 14}, true},
    {ctl::Fall, K::BitmapButton, "平台下降", {68, 91, 50, 14}, true},
    {ctl::Status, K::Label, "未准备好", {159, 66, 59, 9}, true, A::Centre},
    {ctl::Prepare, K::BitmapButton, "平台准备", {154, 37, 50, 14}, true},
    {ctl::HandleFront, K::Edit, "", {297, 50, 40, 14}, true},
    {ctl::HandleLeft, K::Edit, "", {270, 79, 40, 14}, true},
    {ctl::HandleRight, K::Edit, "", {324, 79, 40, 14}, true},
    {ctl::HandleBack, K::Edit, "", {297, 109, 40, 14}, true},
    {ctl::ThreeAxis1, K::Edit, "", {304, 193, 27, 14}, true},
    {ctl::ThreeAxis2, K::Edit, "", {279, 243, 27, 14}, true},
    {ctl::ThreeAxis3, K::Edit, "", {330, 243, 27, 14}, true},
    {ctl::SixAxis1, K::Edit, "", {434, 173, 26, 14}, true},
    {ctl::SixAxis2, K::Edit, "", {416, 193, 26, 14}, true},
    {ctl::SixAxis3, K::Edit, "", {451, 250, 26, 14}, true},
    {ctl::SixAxis4, K::Edit, "", {482, 250, 26, 14}, true},
    {ctl::SixAxis5, K::Edit, "", {518, 193, 26, 14}, true},
    {ctl::SixAxis6, K::Edit, "", {500, 173, 26, 14}, true},
    {0, K::Label, "前后:", {307, 37, 19, 8}, true, A::Right},
    {0, K::Label, "左右:", {246, 81, 19, 8}, true, A::Right},
    {0, K::Label, "偏航:", {392, 114, 19, 8}, true, A::Right},
    {ctl::PoseW, K::Edit, "", {416, 111, 40, 14}, true},
    {ctl::PoseU, K::Edit, "", {416, 61, 40, 14}, true},
    {0, K::Label, "旋转项", {412, 40, 22, 8}, true},
    {0, K::Label, "平移项", {516, 40, 22, 8}, true},
    {0, K::Label, "纵移:", {495, 114, 19, 8}, true, A::Right},
    {ctl::PoseY, K::Edit, "", {520, 111, 40, 14}, true},
    {0, K::Label, "平移:", {495, 89, 19, 8}, true, A::Right},
    {0, K::Label, "升降:", {495, 63, 19, 8}, true, A::Right},
    {0, K::Label, "手柄数据", {303, 18, 28, 8}, true},
    {0, K::Label, "三轴数据", {303, 167, 28, 8}, true},
    {0, K::Label, "六轴数据", {466, 155, 28, 8}, true},
    {0, K::Label, "姿态数据", {465, 24, 28, 8}, true},
    {ctl::PoseX, K::Edit, "", {520, 86, 40, 14}, true},
    {ctl::PoseZ, K::Edit, "", {520, 61, 40, 14}, true},
    {0, K::Label, "俯仰:", {392, 63, 19, 8}, true, A::Right},
    {0, K::Label, "摇摆:", {392, 89, 19, 8}, true, A::Right},
    {ctl::PoseV, K::Edit, "", {416, 86, 40, 14}, true},
    // Wide enough for a game's name of 16 Chinese characters, six rows high;
    // the seat's state under it, clear of the input boxes on the right.
    {ctl::GameList, K::ListBox, "", {10, 124, 260, 86}, true},
    {ctl::SeatState, K::SeatPanel, "", {10, 212, 260, 83}, true},
};

// Ids are unique only within one table: the button's 1 is also ctl::Exit in the main window, so an
// id means nothing without its window.
constexpr ControlTemplate AboutBox[] = {
    {0, K::Icon, "", {14, 14, 21, 20}, true},
    {0, K::Label, "Kestrel，1.0 版", {42, 14, 114, 8}, true},
    {1, K::PushButton, "确定", {113, 41, 50, 14}, true},
};

} // namespace

// The span views a constant of static lifetime, so it may be kept, and its length follows the
// table when rows are added.
std::span<const ControlTemplate> MainWindowTemplate() {
    return MainWindow;
}
std::span<const ControlTemplate> AboutBoxTemplate() {
    return AboutBox;
}

} // namespace kestrel
