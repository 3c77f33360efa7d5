/*
 * Checks how ClientConfig turns raw XML bytes into attribute lookups. Values come from the first
 * child element of the root, text with no declaration is read as GB18030, and bad input yields
 * empty strings instead of failing. The process-wide getters load pack entry kConfigPackId once,
 * LoadClientConfigFromBytes replaces what they hold, and the start page falls back to homeUrl.
 */
#include <gtest/gtest.h>

#include "Channel/GameEntry.h"

#include "Skin/Model/ClientConfig.h"
#include "SkinTestSupport.h"

namespace {

// Parses the bytes afresh on every call; FromBytes is dereferenced directly because, as
// NullBytesGiveEmptyValues shows, it yields an object even for null input.
std::u16string Lookup(const std::string& xml, const char* name) {
    return ClientConfig::FromBytes(Bytes(xml), xml.size())->GetValue(name);
}

TEST(ClientConfig, Gb2312FileDecodesToTheChineseTexts) {
    std::string xml = ReadFixture("config.gb2312.xml");
    ASSERT_FALSE(xml.empty());
    auto config = ClientConfig::FromBytes(Bytes(xml), xml.size());
    EXPECT_EQ(config->GetValue("userClientAbout"), u"星海纪元");
    EXPECT_EQ(config->GetValue("quitTip"), u"是否退出当前游戏？");
    EXPECT_EQ(config->GetValue("gwLink"), u"星海纪元官网");
    EXPECT_EQ(config->GetValue("homeUrl"), u"http://start.example.test/client/index");
    EXPECT_EQ(config->GetValue("gameCheck"), u"7315");
    EXPECT_EQ(config->GetValue("skinDir"), u"zivare");
    EXPECT_EQ(config->GetValue("paymentUrl"), u"");
}

// One table row: a label printed on failure, the XML text, the attribute asked for and the value
// expected.
struct LookupCase {
    const char* what;
    std::string xml;
    const char* name;
    std::u16string expected;
};

TEST(ClientConfig, LookupRules) {
    const LookupCase cases[] = {
        {"renamed root and element", "<A><B homeUrl=\"h\"/></A>", "homeUrl", u"h"},
        {"attribute name case matters", "<A><B homeUrl=\"h\"/></A>", "HomeUrl", u""},
        {"second element ignored", "<A><B x=\"1\"/><B x=\"2\" y=\"3\"/></A>", "y", u""},
        {"first element wins", "<A><B x=\"1\"/><B x=\"2\"/></A>", "x", u"1"},
        {"root without child", "<A x=\"1\"/>", "x", u""},
        {"empty document", "", "x", u""},
        {"does not parse", "<A><B x=\"1\"></A>", "x", u""},
        {"value with CR LF", "<A><B x=\"a\r\nb\rc\"/></A>", "x", u"a\nb\nc"},
        {"declared utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><B x=\"\xE6\x98\x9F\"/></A>",
         "x", u"星"},
        {"no declaration is GB18030", "<A><B x=\"\xD0\xC7\"/></A>", "x", u"星"},
        {"utf-8 byte order mark", "\xEF\xBB\xBF<A><B x=\"\xE6\x98\x9F\"/></A>", "x", u"星"},
        {"invalid byte kept as replacement", "<A><B x=\"a\xFF" "b\"/></A>", "x", u"a\uFFFDb"},
        {"text ends at a zero byte", std::string("<A><B x=\"1\"/></A>\0<C/>", 22), "x", u"1"},
        {"entities", "<A><B x=\"&lt;&amp;\"/></A>", "x", u"<&"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed label names each failing
    // row.
    for (const LookupCase& c : cases) EXPECT_EQ(Lookup(c.xml, c.name), c.expected) << c.what;
}

TEST(ClientConfig, NullBytesGiveEmptyValues) {
    // A null pointer with a non-zero size gives a configuration that answers every lookup with an
    // empty string.
    EXPECT_EQ(ClientConfig::FromBytes(nullptr, 10)->GetValue("x"), u"");
}

// The process-wide configuration comes from pack entry 0 on first use and stays.
TEST(ClientConfig, ProcessWideConfigurationComesFromPackEntryZero) {
    SkinSeamsFixture seams;
    seams.pack[kConfigPackId] = ReadFixture("config.gb2312.xml");
    EXPECT_EQ(GetConfigUserClientAbout(), u"星海纪元");
    EXPECT_EQ(GetConfigHomeUrl(), u"http://start.example.test/client/index");
    EXPECT_EQ(GetConfigGameCheck(), u"7315");
    EXPECT_EQ(GetConfigValue("imClass"), u"");
    // A null name is accepted and reads as an empty value.
    EXPECT_EQ(GetConfigValue(nullptr), u"");
    seams.pack.clear();  // never reloaded
    EXPECT_EQ(GetConfigGameCheck(), u"7315");

    std::string other = "<A><B gameCheck=\"42\"/></A>";
    // Loading explicit bytes replaces the whole configuration: gameCheck becomes 42, and homeUrl,
    // absent from the new text, becomes empty.
    LoadClientConfigFromBytes(Bytes(other), other.size());
    EXPECT_EQ(GetConfigGameCheck(), u"42");
    EXPECT_EQ(GetConfigHomeUrl(), u"");
}

// The start page is the build's LAUNCHER_HOME_URL when set (try_edition builds one that
// is), else the configuration's homeUrl; this build leaves it to the configuration.
TEST(ClientConfig, StartPageFollowsTheConfigurationWhenTheBuildNamesNone) {
    // If the build names its own home URL, the loop below could not show the configuration's
    // effect, so the test stops here.
    ASSERT_EQ(theGameEntry.GetHomeUrl(), u"") << "this test build sets LAUNCHER_HOME_URL";
    // Runs with one URL and once with an empty homeUrl; both are ASCII, so widening char by char
    // gives the expected u16string.
    for (const std::string home : {"https://start.example.test/client/index", ""}) {
        const std::string xml = "<A><B homeUrl=\"" + home + "\"/></A>";
        LoadClientConfigFromBytes(Bytes(xml), xml.size());
        EXPECT_EQ(StartPageHomeUrl(), std::u16string(home.begin(), home.end()));
    }
}

}  // namespace
