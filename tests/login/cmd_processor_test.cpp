#include <gtest/gtest.h>

#include "login/uKestruneCmdProcessor.h"

namespace {

struct SplitCase {
    const char* line;
    bool job;
    const char* cmd;
    const char* params;
};

TEST(SplitLine, QuotingRules) {
    const SplitCase cases[] = {
        {"OK", true, "OK", ""},
        {"", false, "", ""},
        {" \t \x01 ", false, "", ""},
        {"MSG two words", true, "MSG", "two words"},
        {"MSG \"two words\"", true, "MSG", "\"two words\""},
        {"  MSG\t\tlots   of\x02space  ", true, "MSG", "lots of space"},
        {"MSG \"say \"\"hi\"\"\"", true, "MSG", "\"say \"\"hi\"\"\""},
        {"MSG \"\"", true, "MSG", "\"\""},
        {"MSG a \"\" b", true, "MSG", "a  b"},
        {"\"QUOTED CMD\" x", true, "QUOTED CMD", "x"},
        {"MSG \"unclosed quote runs on", true, "MSG", "\"unclosed quote runs on\""},
        {"MSG \"ab\"cd", true, "MSG", "ab cd"},
        {"MSG a\"b", true, "MSG", "\"a\"\"b\""},
        {"BROWSE http://h/p?a=1&b=2 extra", true, "BROWSE", "http://h/p?a=1&b=2 extra"},
        {"SWITCH B-1 Anna+M%FCller", true, "SWITCH", "B-1 Anna+M%FCller"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string cmd = "x", params = "y";
        EXPECT_EQ(ka::TCmdProcessor::SplitLine(c.line, cmd, params), c.job);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(params, c.params);
    }
}

TEST(SplitLine, JoinedArgumentsSplitBackIntoTheSameTokens) {
    const std::vector<std::vector<std::string>> lists = {
        {"a", "b c", "d\"e"}, {"x\ty"}, {"\"\""}, {"plain"}};
    for (const auto& tokens : lists) {
        EXPECT_EQ(ka::SplitTokens(ka::JoinTokens(tokens)), tokens);
    }
    // An empty token among others is written empty and so is lost on the way back.
    EXPECT_EQ(ka::SplitTokens(ka::JoinTokens({"a", ""})), std::vector<std::string>{"a"});
}

TEST(CmdProcessor, RunsEveryLineInOrderAndStopsWhereAJobSaysSo) {
    ka::TCmdProcessor p;
    std::vector<std::string> seen;
    p.OnMessage = [&](ka::TCmdProcessor*, const std::string& c, const std::string& a, bool& stop) {
        seen.push_back(c + "|" + a);
        if (c == "UPDATE") stop = true;
    };
    EXPECT_EQ(p.Process("OK\r\nSID 12\n\nTRACE a b\rUPDATE\r\nMSG never"), 6);
    EXPECT_EQ(seen, (std::vector<std::string>{"OK|", "SID|12", "TRACE|a b", "UPDATE|"}));
}

}  // namespace
