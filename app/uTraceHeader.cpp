#include "app/uTraceHeader.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "app/uTraceList.h"

namespace ka {

void OpenTraceLog(const std::string& tempFolder) {
    TraceList->FileName = tempFolder + "ferlane.log";
    TraceList->LoadFromFile(TraceList->FileName);  // a missing file simply means an empty log
}

void WriteStartBanner() {
    TraceList->LogHeader = true;
    std::tm tm = TraceNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "    %02d.%02d.%04d %02d:%02d    ", tm.tm_mday % 100, (tm.tm_mon + 1) % 100,
                  (tm.tm_year + 1900) % 10000, tm.tm_hour % 100, tm.tm_min % 100);
    TraceList->Add(TraceLineStars());
    TraceList->Add("*****     START ONLINE-APPLICATION     *****");
    TraceList->Add(std::string("*****     ") + stamp + "     *****");
    TraceList->Add(TraceLineStars());
}

std::string WriteTraceHeader(const TraceHeaderFacts& f) {
    std::string version;
    try {
        version = f.version ? f.version() : std::string();
        Trace("VERSION: " + version, kTracePlain, true);
    } catch (const std::exception& e) {
        Trace(std::string("VERSION CHECK FAILED: ") + e.what(), kTraceError, true);
        version = "0.0.0.0";
    }
    try {
        if (!f.fileHash) throw std::runtime_error("no digest function");
        Trace("FILE-HASH: " + f.fileHash(), kTracePlain, true);
    } catch (const std::exception& e) {
        Trace(std::string("FILE-HASH FAILED: ") + e.what(), kTraceError, true);
    }
    Trace("PATH: " + f.path, kTracePlain, false);
    if (!f.params.empty()) {
        std::string text = "PARAMS: ";
        for (const auto& p : f.params) text += "\r\n  " + p;
        Trace(text, kTracePlain, false);
    }
    Trace("LOG-FILE: " + TraceList->FileName, kTracePlain, true);
    Trace("HTTP-CTRL: " + f.engineName, kTracePlain, true);
    TraceList->LogHeader = false;
    return version;
}

}  // namespace ka
