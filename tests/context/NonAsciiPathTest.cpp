// SPDX-License-Identifier: Apache-2.0
// A path the user types or picks is UTF-8 text in every script: it must name
// the right file on the disk, and every log line that names it must carry it
// byte for byte. On Windows this is where the ANSI code page would otherwise
// step in; the same cases run there under Wine.
#include "image/ImageTestSupport.h"

#include "support/RecordingPlatform.h"
#include "platform/PathText.h"
#include "host/RecordFile.h"
#include "image/ImageWriter.h"
#include "context/LoadImageFile.h"
#include "context/ProgrammingContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velm {
namespace {

using test::Data;
using test::kEof;

// Latin with diaeresis, Cyrillic, CJK and a character beyond the BMP (a
// surrogate pair in UTF-16).
const std::string kFolder = "Ordner-ÄÖ-папка";
const std::string kImageName = "blinky-ÄÖ-образ-映像.hex";
const std::string kClefName = "clef-\xF0\x9D\x84\x9E.bin";

#ifdef _WIN32
const std::string kSeparator = "\\";
#else
const std::string kSeparator = "/";
#endif

std::string Image() { return test::Ela(0x0800) + "\n" + Data(0x0000, {0x00, 0x10, 0x00, 0x20, 0xC1, 0x10, 0x00, 0x08}) + "\n" + kEof + "\n"; }

// The names in a folder as UTF-8, as the disk has them.
std::vector<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(Utf8Of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PathText, UserTextBecomesThePathAndComesBackUnchanged)
{
    test::TempDir dir;
    for (const std::string& name : {kImageName, kClefName, std::string("plain.hex")}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = dir.path() / PathFromUtf8(name);
        EXPECT_EQ(Utf8Of(path.filename()), name);
        test::WriteFile(path, "x");
        EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{name});
        std::filesystem::remove(path);
    }
#ifdef _WIN32
    EXPECT_EQ(PathFromUtf8(kClefName).native(), L"clef-\xD834\xDD1E.bin");
    EXPECT_EQ(PathFromUtf8("\xC3\x84" "\xD0\xBE").native(), L"\u00C4\u043E");
#endif
}

// The UTF-8 <-> UTF-16 conversion Windows' paths go through, checked on
// every platform: what cannot be decoded becomes U+FFFD and costs no more
// than the bytes it spans, and nothing throws.
TEST(PathText, Utf16ConversionKeepsWhatIsValidAndMarksTheRest)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
        std::string back; // the UTF-8 the UTF-16 gives
    };
    const Case cases[] = {
        {"ASCII", "app.hex", u"app.hex", "app.hex"},
        {"two, three and four bytes", "\xC3\x84\xD0\xBE\xE6\x98\xA0\xF0\x9D\x84\x9E", u"\u00C4\u043E\u6620\xD834\xDD1E",
         "\xC3\x84\xD0\xBE\xE6\x98\xA0\xF0\x9D\x84\x9E"},
        {"lone continuation byte", "a\x80z", u"a\xFFFDz", "a\xEF\xBF\xBDz"},
        {"cut short by the next character", "a\xE6\x98z", u"a\xFFFDz", "a\xEF\xBF\xBDz"},
        {"cut short by the end", "a\xF0\x9D", u"a\xFFFD", "a\xEF\xBF\xBD"},
        {"overlong", "a\xC0\xAFz", u"a\xFFFD\xFFFDz", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"encoded surrogate", "a\xED\xA0\x80z", u"a\xFFFDz", "a\xEF\xBF\xBDz"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80z", u"a\xFFFDz", "a\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(path_text::Utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(path_text::Utf8FromUtf16(c.utf16), c.back);
    }
    // A lone half of a surrogate pair in a Windows name, at the end and inside.
    EXPECT_EQ(path_text::Utf8FromUtf16(u"a\xD800"), "a\xEF\xBF\xBD");
    EXPECT_EQ(path_text::Utf8FromUtf16(u"a\xDC00\xD800z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
#ifdef _WIN32
    EXPECT_EQ(PathFromUtf8("a\x80z").native(), L"a\xFFFDz");
    EXPECT_EQ(Utf8Of(std::filesystem::path(std::wstring(L"a\xD800z"))), "a\xEF\xBF\xBDz");
#else
    // A Linux name is bytes: kept as they are.
    EXPECT_EQ(Utf8Of(PathFromUtf8("a\x80z")), "a\x80z");
#endif
}

class NonAsciiImage : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path folder;
    std::string folderText;
    ProgrammingContext context;
    test::RecordingPlatform platform;

    void SetUp() override
    {
        folder = dir.path() / PathFromUtf8(kFolder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        folderText = Utf8Of(folder);
    }
    // What the user would type for a file in the folder.
    std::string Text(const std::string& name) const { return folderText + kSeparator + name; }
};

TEST_F(NonAsciiImage, LoadsAndRemembersTheNameByteForByte)
{
    test::WriteFile(PathFromUtf8(Text(kImageName)), Image());
    ASSERT_TRUE(LoadImageFile(context, platform, PathFromUtf8(Text(kImageName))));
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ((*context.imageBuffer)[0], 0x00);
    EXPECT_EQ((*context.imageBuffer)[2], 0x00);
    EXPECT_EQ((*context.imageBuffer)[4], 0xC1);
    // The window offers the same file next time: the setting holds its UTF-8 name.
    EXPECT_EQ(platform.strings["FileName"], Text(kImageName));
}

TEST_F(NonAsciiImage, RefusalsNameTheFileByteForByte)
{
    struct Case {
        const char* what;
        std::string name;
        std::string content; // none: the file is not there
        std::vector<std::string> lines;
    };
    const std::string empty = "empty-ÄÖ-образ.hex";
    const std::string missing = "missing-映像.hex";
    const Case cases[] = {
        {"no data", empty, kEof + "\n", {"Open " + Text(empty) + " fail.", Text(empty) + " holds no data."}},
        {"missing", missing, "", {"Open " + Text(missing) + " fail."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform.log.clear();
        if (!c.content.empty())
            test::WriteFile(PathFromUtf8(Text(c.name)), c.content);
        EXPECT_FALSE(LoadImageFile(context, platform, PathFromUtf8(Text(c.name))));
        ASSERT_GE(platform.log.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(platform.log[i], c.lines[i]);
    }
}

TEST_F(NonAsciiImage, ConvertsToFilesUnderTheSameNames)
{
    test::WriteFile(PathFromUtf8(Text(kImageName)), Image());
    ASSERT_TRUE(LoadImageFile(context, platform, PathFromUtf8(Text(kImageName))));
    const std::span<const std::uint8_t> bytes(context.imageBuffer->data(), 8);

    ImageWriter writer;
    // The save rule lower-cases the name's ASCII letters and leaves the rest.
    ASSERT_TRUE(writer.WriteImageFile(PathFromUtf8(Text("Kopie-ÄÖ-образ.BIN")), bytes, 0x08000000, 8)) << writer.Error();
    ASSERT_TRUE(writer.WriteHexTo(PathFromUtf8(Text("kopie-映像.hex")), bytes, 0x08000000, 8)) << writer.Error();
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{kImageName, "kopie-ÄÖ-образ.bin", "kopie-映像.hex"}));
    EXPECT_EQ(test::ReadBytes(PathFromUtf8(Text("kopie-ÄÖ-образ.bin"))), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

    ProgrammingContext again;
    ASSERT_TRUE(LoadImageFile(again, platform, PathFromUtf8(Text("kopie-映像.hex"))));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), again.imageBuffer->begin()));
}

TEST_F(NonAsciiImage, WriteAndRecordErrorsNameThePathByteForByte)
{
    const std::string nowhere = Text("fehlt-папка") + kSeparator + "out-映像.bin";
    const std::uint8_t byte = 0x42;
    ImageWriter writer;
    EXPECT_FALSE(writer.WriteBinaryTo(PathFromUtf8(nowhere), std::span(&byte, 1), 1));
    EXPECT_TRUE(writer.Error().starts_with("Cannot create " + nowhere + ": ")) << writer.Error();

    std::string error;
    EXPECT_EQ(host::RecordFile::Open(PathFromUtf8(Text("protokoll-ÄÖ.txt")), error), nullptr);
    EXPECT_EQ(error, "--record needs a file ending in .csv, .jsonl or .json: " + Text("protokoll-ÄÖ.txt"));
    const std::string csv = Text("protokoll-ÄÖ-журнал.csv");
    auto record = host::RecordFile::Open(PathFromUtf8(csv), error);
    ASSERT_NE(record, nullptr) << error;
    record.reset();
    EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(csv)));
}

} // namespace
} // namespace velm
