/*
 * Checks how catalogue text becomes game records and how a game's command line becomes a program
 * with arguments. Most tests pass INI text straight to ParseGameCatalogue and look at the returned
 * structure, so they need no files. Names stay raw bytes in the records until DecodeCatalogueText
 * turns them into text. The last test lets a temporary folder play the part of the console's own
 * folder.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/game_catalogue.h"
#include "support/program_file.h"

namespace kestrel {
namespace {

// The announced count and the number of sections are separate, so that they can disagree: Games(2,
// 3) announces two games but writes GAME1 to GAME3.
std::string Games(int sum, int sections) {
    std::string f = "[GAME]\nGameSum=" + std::to_string(sum) + "\n";
    for (int i = 1; i <= sections; ++i)
        f += "[GAME" + std::to_string(i) + "]\nGameName=G" + std::to_string(i) + "\nGamePath=run" +
             std::to_string(i) + "\n";
    return f;
}

TEST(GameCatalogue, GameSumIsClampedAndOnlyCountedSectionsAreRead) {
    struct Case {
        int Sum;
        int Sections;
        int Expected;
    };
    // Nine announced and eight written give the limit of six; -3 becomes 0; two announced out of
    // three written give two.
    const Case cases[] = {{9, 8, 6}, {-3, 2, 0}, {2, 3, 2}, {0, 1, 0}, {6, 6, 6}};
    for (const Case& k : cases) {
        const GameCatalogue c = ParseGameCatalogue(Games(k.Sum, k.Sections));
        EXPECT_EQ(c.GameSum, k.Expected) << "GameSum " << k.Sum;
        for (int i = 0; i < MaxGames; ++i) {
            // Record i comes from section i + 1. Records past the count must stay empty: for {2,
            // 3, 2} record 2 is empty although GAME3 has a name.
            const bool read = i < k.Expected;
            EXPECT_EQ(c.Games[i].GameName, read ? "G" + std::to_string(i + 1) : "")
                << "GameSum " << k.Sum << " record " << i;
        }
    }
    EXPECT_EQ(ParseGameCatalogue("").GameSum, 0); // missing file
}

TEST(GameCatalogue, RecordFieldsDefaultsAndLengthCut) {
    const std::string longPath(300, 'p');
    // The first section and its key are in lower case and must still be found. GAME2 has only a
    // name, which shows the defaults: empty text and 0.
    const GameCatalogue c =
        ParseGameCatalogue("[game]\ngamesum=2\n"
                           "[GAME1]\nGameName=Zeta\nGamePath=" +
                           longPath +
                           "\nDynamicPath=d\nEffectsPath=e\nStartRelay=3\nEndRelay=-4\n"
                           "[GAME2]\nGameName=Alpha\n");
    ASSERT_EQ(c.GameSum, 2);
    EXPECT_EQ(c.Games[0].GameName, "Zeta");
    EXPECT_EQ(c.Games[0].GamePath, std::string(255, 'p'));
    EXPECT_EQ(c.Games[0].DynamicPath, "d");
    EXPECT_EQ(c.Games[0].EffectsPath, "e");
    EXPECT_EQ(c.Games[0].StartRelay, 3);
    EXPECT_EQ(c.Games[0].EndRelay, -4);
    EXPECT_EQ(c.Games[1].GameName, "Alpha");
    EXPECT_EQ(c.Games[1].GamePath, "");
    EXPECT_EQ(c.Games[1].StartRelay, 0);
}

TEST(GameCatalogue, ProfileKeysAreReadOnlyWhenWritten) {
    const GameCatalogue c =
        ParseGameCatalogue("[GAME]\nGameSum=3\n[GAME1]\nGameName=a\nMotionPercent=50\n"
                           "LowPulses=4000\nHighPulses=16000\nMaxStepPulses=200\n"
                           "[GAME2]\nGameName=b\nMotionPercent=\n"
                           "[GAME3]\nmotionpercent=40x\nLowPulses=-7\n");
    const GameProfileKeys& one = c.Games[0].Profile;
    EXPECT_EQ(one.MotionPercent, 50);
    EXPECT_EQ(one.LowPulses, 4000);
    EXPECT_EQ(one.HighPulses, 16000);
    EXPECT_EQ(one.MaxStepPulses, 200);
    EXPECT_FALSE(c.Games[1].Profile.Any()) << "an empty value is no value";
    // Leading digits count, so "40x" reads as 40, and a negative number is kept as it stands. The
    // two keys that were not written stay unset.
    EXPECT_EQ(c.Games[2].Profile, (GameProfileKeys{40, -7, {}, {}}));
}

TEST(GameCatalogue, NamesDecodeAsUtf8OrGb18030) {
    EXPECT_EQ(DecodeCatalogueText("正弦起伏演示"), QStringLiteral("正弦起伏演示"));
    // "正弦" in the code page the catalogues were written in.
    EXPECT_EQ(DecodeCatalogueText("\xd5\xfd\xcf\xd2"), QStringLiteral("正弦"));
    // "a" and 85 three-byte characters are 256 bytes: the length limit cuts
    // the last character to two bytes, which must not turn the whole name
    // into GB18030.
    std::string name = "a";
    for (int i = 0; i < 85; ++i)
        name += "演";
    const GameCatalogue c =
        ParseGameCatalogue("[GAME]\nGameSum=1\n[GAME1]\nGameName=" + name + "x\n");
    ASSERT_EQ(c.Games[0].GameName.size(), 255u);
    // The cut at 255 bytes keeps "a", 84 whole characters (252 bytes) and two bytes of the 85th;
    // decoding drops those two bytes.
    EXPECT_EQ(DecodeCatalogueText(c.Games[0].GameName), u'a' + QString(84, QChar(u'演')));
}

TEST(GameCatalogue, CommandLineSplitAndToolsBesideTheConsole) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString toolFile = folder.filePath(test::ProgramFileName(QStringLiteral("kestrel-send")));
    QFile tool(toolFile);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();
    // An empty file is enough, because GameCommand only has to find it; nothing here starts it.
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Only the first word is replaced by the full path. The quotes go, and the space between them
    // stays inside one argument.
    EXPECT_EQ(GameCommand(QStringLiteral("kestrel-send --axis z \"two words\""), folder.path()),
              (QStringList{toolFile, QStringLiteral("--axis"), QStringLiteral("z"),
                           QStringLiteral("two words")}));
    // Not beside the console: left for the PATH lookup.
    EXPECT_EQ(GameCommand(QStringLiteral("true 1"), folder.path()),
              (QStringList{QStringLiteral("true"), QStringLiteral("1")}));
    // A path is taken as written.
    EXPECT_EQ(GameCommand(QStringLiteral("./kestrel-send"), folder.path()),
              QStringList{QStringLiteral("./kestrel-send")});
    // Blanks alone give an empty list, not a list with one empty program name.
    EXPECT_TRUE(GameCommand(QStringLiteral("   "), folder.path()).isEmpty());
}

} // namespace
} // namespace kestrel
