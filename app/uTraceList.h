// The trace log: one bounded list of formatted lines, written through to a file after every line
// so the file is complete even if the process dies.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace ka {

// Message types of a trace line.
inline constexpr const char* kTracePlain = "";
inline constexpr const char* kTraceNote = "HINWEIS";
inline constexpr const char* kTraceWarning = "WARNUNG";
inline constexpr const char* kTraceError = "FEHLER";

// The event through which components report: (text, message type, align a block).
using TNotifyTrace = std::function<void(const std::string& sText, const std::string& sMsgType, bool bPadBlock)>;

// Raised after each line written by Trace: (sender, text, type, block flag).
class TTraceList;
using TTraceListLog =
    std::function<void(TTraceList* Sender, const std::string& sText, const std::string& sMsgType, bool bPadBlock)>;

class TTraceList {
public:
    static constexpr std::size_t kMaxEntries = 500;

    std::string FileName;    // full path of the log file; empty until set
    std::string HeaderText;  // lines captured while LogHeader is set, each preceded by CR LF
    bool LogHeader = false;
    TTraceListLog OnLog;

    // Adds one entry (captured into HeaderText while LogHeader is set).
    void Add(const std::string& s);
    void Delete(std::size_t index);
    void Clear() { lines_.clear(); }
    std::size_t Count() const { return lines_.size(); }
    const std::string& operator[](std::size_t i) const { return lines_[i]; }
    const std::vector<std::string>& Lines() const { return lines_; }

    // All entries, each followed by CR LF (the file's contents).
    std::string Text() const;
    // Replaces the file through a sibling and a rename; false when it could not be written.
    bool SaveToFile(const std::string& path) const;
    // Replaces the entries with the lines of the file; false when it cannot be read.
    bool LoadFromFile(const std::string& path);

private:
    std::vector<std::string> lines_;
};

// The one list of the process. Exists from start to end of the program.
extern TTraceList* TraceList;

// Appends blanks up to width; a longer text is returned unchanged.
std::string PadRight(const std::string& s, std::size_t width);

// Puts `indent` blanks before every non-empty line (not before the first when bSkipFirst), joins
// the lines with CR LF and removes trailing white space from the result.
std::string IndentBlock(const std::string& s, std::size_t indent, bool bSkipFirst);

// Writes one line "hh:nn:ss | TYPE    | text" to the log and returns it ("" without a list).
// Never throws.
std::string Trace(const std::string& sText, const std::string& sMsgType = kTracePlain, bool bPadBlock = true);

// The clock behind the time stamps; tests replace it. Returns local time.
using TraceClockFn = std::function<std::tm()>;
void SetTraceClock(TraceClockFn fn);
std::tm TraceNow();

// Separator lines.
std::string TraceLineEquals();  // 70 '='
std::string TraceLineDashes();  // 70 '-'
std::string TraceLineStars();   // 44 '*'

}  // namespace ka
