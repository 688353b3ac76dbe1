// The messages between Kestova and its helper process, in-process: what is parsed, and what
// is refused, whatever bytes come.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "HelperProtocol.h"
#include "TestSupport.h"

using namespace helper;
using support::Narrow;

namespace {

std::string Words(std::initializer_list<uint32_t> words) { return EncodeWords(words); }

TEST(HelperProtocol, EncodedMessagesParseBackWhole)
{
    const struct {
        const char* name;
        TKind kind;
        std::string payload;
    } cases[] = {
        {"a call", TKind::Call, ""},
        {"a release", TKind::Release, ""},
        {"a notice of the call", TKind::Calling, Words({0x10000000, 0x5000, 0x10001230})},
        {"an answer", TKind::Answer, Words({1}) + EncodeText(L"text    1000")},
        {"a release report", TKind::Released, EncodeText(L"left a thread")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Encode(c.kind, c.payload) + "next";
        TParsed parsed = Parse(bytes);
        ASSERT_EQ(parsed.State, TParsed::Complete) << Narrow(parsed.Problem);
        EXPECT_EQ(parsed.Message.Kind, c.kind);
        EXPECT_EQ(parsed.Message.Payload, c.payload);
        EXPECT_EQ(parsed.Used, bytes.size() - 4) << "what follows the message is left";
        // Every prefix is incomplete, never a message and never refused.
        for (size_t n = 0; n < bytes.size() - 4; ++n) {
            EXPECT_EQ(Parse(std::string_view(bytes).substr(0, n)).State, TParsed::Incomplete) << n << " bytes";
        }
    }
}

TEST(HelperProtocol, MalformedStreamsAreRefusedWithWhatIsWrong)
{
    const std::string tag = Words({Tag});
    const struct {
        const char* name;
        std::string bytes;
        std::wstring says;
    } cases[] = {
        {"another tag", Words({0x3256534B, 17, 0}), L"does not begin with the tag (0x3256534B)"},
        {"another tag, before the rest has come", Words({0x12345678}), L"does not begin with the tag"},
        {"text where the tag should be", "Hello, Kestova", L"does not begin with the tag"},
        {"an unknown kind", tag + Words({99, 0}), L"an unknown kind (99)"},
        {"kind 0", tag + Words({0, 0}), L"an unknown kind (0)"},
        {"oversized", tag + Words({17, uint32_t(MaxPayload + 1)}), L"more than the"},
        {"a length of four gigabytes", tag + Words({17, 0xFFFFFFFF}), L"4294967295 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TParsed parsed = Parse(c.bytes);
        EXPECT_EQ(parsed.State, TParsed::Malformed);
        EXPECT_NE(parsed.Problem.find(c.says), std::wstring::npos)
            << "\"" << Narrow(parsed.Problem) << "\" lacks \"" << Narrow(c.says) << "\"";
    }
}

TEST(HelperProtocol, PayloadsThatDoNotFitTheirKindAreRefused)
{
    const struct {
        const char* name;
        TKind kind;
        std::string payload;
        std::wstring says;  // empty: taken
    } answers[] = {
        {"a message", TKind::Answer, Words({1}) + EncodeText(L"ok"), L""},
        {"nothing", TKind::Answer, Words({0}), L""},
        {"a report", TKind::Answer, Words({2}) + EncodeText(L"failed"), L""},
        {"no outcome", TKind::Answer, "", L"without its outcome"},
        {"three bytes", TKind::Answer, "abc", L"without its outcome"},
        {"an unknown outcome", TKind::Answer, Words({3}), L"unknown outcome (3)"},
        {"an odd number of bytes", TKind::Answer, Words({1}) + "abc", L"odd number of bytes"},
        {"a NUL in the text", TKind::Answer, Words({1}) + EncodeText(std::wstring(L"a\0b", 3)), L"a NUL"},
        {"nothing with a text", TKind::Answer, Words({0}) + EncodeText(L"x"), L"nothing with a text"},
        {"a report without a text", TKind::Answer, Words({2}), L"a report without a text"},
        {"another kind", TKind::Released, Words({1}), L"of kind 18 where kind 17 was due"},
    };
    for (const auto& c : answers) {
        SCOPED_TRACE(c.name);
        TAnswer answer;
        std::wstring problem;
        bool taken = Decode(TMessage{c.kind, c.payload}, answer, problem);
        EXPECT_EQ(taken, c.says.empty()) << Narrow(problem);
        if (!c.says.empty()) {
            EXPECT_NE(problem.find(c.says), std::wstring::npos)
                << "\"" << Narrow(problem) << "\" lacks \"" << Narrow(c.says) << "\"";
        }
    }

    const struct {
        const char* name;
        std::string payload;
        bool taken;
    } callings[] = {
        {"the entry in the library", Words({0x10000000, 0x5000, 0x10001230}), true},
        {"the entry past the library", Words({0x10000000, 0x5000, 0x10005000}), false},
        {"the entry before the library", Words({0x10000000, 0x5000, 0x0FFFFFFF}), false},
        {"an empty library", Words({0x10000000, 0, 0x10000000}), false},
        {"two words", Words({0x10000000, 0x5000}), false},
        {"four words", Words({0x10000000, 0x5000, 0x10001230, 0}), false},
    };
    for (const auto& c : callings) {
        SCOPED_TRACE(c.name);
        TCalling calling;
        std::wstring problem;
        EXPECT_EQ(Decode(TMessage{TKind::Calling, c.payload}, calling, problem), c.taken) << Narrow(problem);
    }

    std::wstring report, problem;
    EXPECT_TRUE(DecodeReleased(TMessage{TKind::Released, ""}, report, problem)) << "nothing to report";
    EXPECT_FALSE(DecodeReleased(TMessage{TKind::Released, "abc"}, report, problem)) << "an odd number of bytes";
}

}  // namespace
