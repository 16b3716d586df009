#include "ui/dialog_template.h"

namespace kestrel {

namespace {

using K = ControlKind;
using A = TextAlign;

constexpr ControlTemplate MainWindow[] = {
    {ctl::Exit, K::BitmapButton, "退出系统", {154, 91, 50, 14}, true},
    {ctl::Cancel, K::PushButton, "取消", {523, 241, 51, 14}, false},
    {ctl::OpenVideo, K::PushButton, "打开视频文件", {487, 269, 74, 14}, false},
    {ctl::Rise, K::BitmapButton, "平台上升", {68, 37, 50, 14}, true},
    {ctl::Fall, K::BitmapButton, "平台下降", {68, 91, 50, 14}, true},
    {ctl::SelfTest, K::PushButton, "平台自测", {35, 7, 50, 14}, false},
    {ctl::EStopRelease, K::PushButton, "取消急停", {7, 7, 50, 14}, false},
    {ctl::EStop, K::PushButton, "平台急停", {7, 7, 50, 14}, false},
    {ctl::Status, K::Label, "未准备好", {159, 66, 59, 9}, true, A::Centre},
    {ctl::JogSlider, K::Slider, "", {10, 34, 10, 78}, false},
    {ctl::Jog1, K::CheckBox, "1号", {27, 35, 27, 10}, false},
    {ctl::JogCaption, K::Label, "推杆运动", {7, 21, 52, 9}, false, A::Centre},
    {ctl::Jog2, K::CheckBox, "2号", {27, 49, 27, 10}, false},
    {ctl::Jog3, K::CheckBox, "3号", {27, 61, 27, 10}, false},
    {ctl::Jog4, K::CheckBox, "4号", {27, 74, 27, 10}, false},
    {ctl::Jog5, K::CheckBox, "5号", {27, 87, 27, 10}, false},
    {ctl::Jog6, K::CheckBox, "6号", {27, 101, 27, 10}, false},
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
    {ctl::SixAxisTest, K::PushButton, "测试", {105, 7, 50, 14}, false},
    {ctl::GameList, K::ListBox, "", {85, 131, 124, 143}, true},
    {ctl::NoFileLabel, K::Label, "未选择播放文件", {161, 7, 79, 9}, false, A::Centre},
};

constexpr ControlTemplate AboutBox[] = {
    {0, K::Icon, "", {14, 14, 21, 20}, true},
    {0, K::Label, "Kestrel，1.0 版", {42, 14, 114, 8}, true},
    {1, K::PushButton, "确定", {113, 41, 50, 14}, true},
};

} // namespace

std::span<const ControlTemplate> MainWindowTemplate() {
    return MainWindow;
}
std::span<const ControlTemplate> AboutBoxTemplate() {
    return AboutBox;
}

} // namespace kestrel
