// TCmdProcessor: splits the login server's answer into job lines and hands each job to its
// OnMessage handler.
//
// A line is split into tokens at blanks and control characters (runs count as one); a token that
// starts with a double quote runs to the closing quote, two quotes inside it standing for one.
// The first token is the job keyword, the others are joined again into the argument text, a
// token holding a blank, a control character or a quote written back in quotes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ka {

class TCmdProcessor;
// (Sender, sCmd, sParams, bStop): set bStop to end the list after this job.
using TNotifyCmdProcessor =
    std::function<void(TCmdProcessor* Sender, const std::string& sCmd, const std::string& sParams, bool& bStop)>;

class TCmdProcessor {
public:
    TNotifyCmdProcessor OnMessage;

    // Splits text into lines (CR LF, LF or CR) and runs them; returns the number of lines.
    int Process(const std::string& text);
    // Runs the lines in order; stops after the first job that sets bStop.
    void ProcessLines(const std::vector<std::string>& lines);
    // False for a line without tokens; otherwise the keyword and the argument text.
    static bool SplitLine(const std::string& line, std::string& sCmd, std::string& sParams);
};

// The tokens of a line by the rules above.
std::vector<std::string> SplitTokens(std::string_view line);
// The tokens joined with single blanks, quoted where needed; one empty token gives "\"\"".
std::string JoinTokens(const std::vector<std::string>& tokens);
// Lines of a text split at CR LF, LF or CR (a final line break adds no empty line).
std::vector<std::string> SplitTextLines(const std::string& text);

}  // namespace ka
