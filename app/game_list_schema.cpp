#include "app/game_list_schema.h"

#include <algorithm>
#include <cstdlib>

#include "core/ini_reader.h"
#include "core/motion_profile.h"

namespace kestrel {

namespace {

using G = GameEntry;

constexpr GameListField Number(std::string_view key, std::int32_t G::*member) {
    GameListField f;
    f.Key = key;
    f.Kind = GameKeyKind::Integer;
    f.Number = member;
    return f;
}

constexpr GameListField Words(std::string_view key, std::string G::*member, bool used = true) {
    GameListField f;
    f.Key = key;
    f.Kind = GameKeyKind::Text;
    f.Text = member;
    f.Capacity = GameTextCapacity;
    f.Used = used;
    return f;
}

constexpr GameListField Profile(std::string_view key,
                                std::optional<std::int32_t> GameProfileKeys::*member) {
    GameListField f;
    f.Key = key;
    f.Kind = GameKeyKind::ProfileInteger;
    f.Profile = member;
    return f;
}

constexpr GameListField GameSum() {
    GameListField f;
    f.Key = "GameSum";
    f.Kind = GameKeyKind::Integer;
    f.Default = 0;
    f.Lowest = 0;
    f.Highest = MaxGames;
    return f;
}

} // namespace

const GameListLayout& GameListSchema() {
    using P = GameProfileKeys;
    // A function's own constants: the views in them need relocated data,
    // which belongs to no namespace-scope variable.
    static constexpr GameListField keys[] = {
        Words("GameName", &G::GameName),
        Words("GamePath", &G::GamePath),
        // Kept for the catalogue's authors; the console starts no such file.
        Words("DynamicPath", &G::DynamicPath, false),
        Words("EffectsPath", &G::EffectsPath, false),
        Number("StartRelay", &G::StartRelay),
        Number("EndRelay", &G::EndRelay),
        // Optional: consoles without profiles ignore them.
        Profile(MotionPercentKey, &P::MotionPercent),
        Profile(LowPulsesKey, &P::LowPulses),
        Profile(HighPulsesKey, &P::HighPulses),
        Profile(GameMaxStepPulsesKey, &P::MaxStepPulses),
    };
    static constexpr GameListLayout layout{
        .ListSection = "GAME",
        .Count = GameSum(),
        .GameSectionPrefix = "GAME",
        .GameKeys = keys,
    };
    return layout;
}

std::string GameSectionName(int number) {
    return std::string(GameListSchema().GameSectionPrefix) + std::to_string(number);
}

const GameListField& GameFieldFor(std::string GameEntry::*member) {
    for (const GameListField& f : GameListSchema().GameKeys)
        if (f.Text == member) return f;
    std::abort(); // every member has its key
}

std::int32_t GameNumberValue(const GameListField& f, std::optional<std::string_view> written) {
    return written ? ParseLeadingInt(*written).value_or(f.Default) : f.Default;
}

void ApplyGameField(const GameListField& f, std::optional<std::string_view> written,
                    GameEntry& game) {
    switch (f.Kind) {
    case GameKeyKind::Integer:
        game.*f.Number = GameNumberValue(f, written);
        return;
    case GameKeyKind::Text:
        game.*f.Text = std::string(written ? written->substr(0, f.Capacity - 1) : "");
        return;
    case GameKeyKind::ProfileInteger:
        game.Profile.*f.Profile = written ? ParseLeadingInt(*written) : std::nullopt;
        return;
    }
}

} // namespace kestrel
