#pragma once
// Every key of the game list, written once: the count in [GAME] and each
// game's keys in [GAME1] to [GAME6], with what kind of value each holds,
// how many bytes of it are kept and what a missing key reads as. The
// catalogue's reader and `kestrel --check-config` both walk this list, so
// the check describes the very values the console lists and starts.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/game_catalogue.h"

namespace kestrel {

enum class GameKeyKind : std::uint8_t {
    Integer, // the integer the text begins with (ParseLeadingInt); missing or empty: the default
    Text,    // the text as written, cut to capacity - 1 bytes; missing: empty
    // A motion-profile key: as Integer, but missing or empty is no value at
    // all, so the console does without it.
    ProfileInteger,
};

struct GameListField {
    std::string_view Key;
    GameKeyKind Kind = GameKeyKind::Integer;
    std::int32_t GameEntry::*Number = nullptr;                       // Integer
    std::string GameEntry::*Text = nullptr;                          // Text
    std::optional<std::int32_t> GameProfileKeys::*Profile = nullptr; // ProfileInteger
    std::size_t Capacity = 0; // Text: the platform reader's buffer
    std::int32_t Default = 0; // Integer
    // Integer: a value outside reads as the nearer end (the count only).
    std::int32_t Lowest = std::numeric_limits<std::int32_t>::min();
    std::int32_t Highest = std::numeric_limits<std::int32_t>::max();
    // False for the keys that are read and kept but that nothing uses: a
    // cut in them changes nothing the console does.
    bool Used = true;
};

struct GameListLayout {
    std::string_view ListSection; // holds the count
    GameListField Count;          // how many game sections are read, from the first
    // A game's section is the prefix and its number, 1 to MaxGames.
    std::string_view GameSectionPrefix;
    std::span<const GameListField> GameKeys; // in the order the sample file lists them
};

const GameListLayout& GameListSchema();

// "GAME3" for the third game.
std::string GameSectionName(int number);

// The field that fills a member.
const GameListField& GameFieldFor(std::string GameEntry::*member);

// The number a count or game key holds, from its text as the reader hands
// it over (nothing when the section or key is missing), before any bounds.
std::int32_t GameNumberValue(const GameListField& field, std::optional<std::string_view> written);

// Stores a game key's value as the console keeps it.
void ApplyGameField(const GameListField& field, std::optional<std::string_view> written,
                    GameEntry& game);

} // namespace kestrel
