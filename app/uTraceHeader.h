// The start banner and the header block of the trace log, written once per run at start.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ka {

// Points the log at <temp folder>ferlane.log and loads what an earlier run left there.
void OpenTraceLog(const std::string& tempFolder);

// The four banner lines, added without time stamp. Sets LogHeader (the header capture starts).
void WriteStartBanner();

struct TraceHeaderFacts {
    std::function<std::string()> version;   // may throw: "VERSION CHECK FAILED: " + reason
    std::function<std::string()> fileHash;  // may throw: "FILE-HASH FAILED: " + reason
    std::string path;
    std::vector<std::string> params;  // arguments 1..n
    std::string engineName;
};

// Writes VERSION, FILE-HASH, PATH, PARAMS, LOG-FILE and HTTP-CTRL and ends the header capture.
// Returns the version in force ("0.0.0.0" when reading it failed).
std::string WriteTraceHeader(const TraceHeaderFacts& facts);

}  // namespace ka
