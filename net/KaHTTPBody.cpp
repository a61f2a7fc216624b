#include "net/KaHTTPBody.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "net/KaHTTPTools.h"

namespace ka {

void SetHTMLText(THTTPNutzHeader& nutz, std::unique_ptr<Stream>& outStream, const std::string& text) {
    outStream = std::make_unique<MemoryStream>(text);
    nutz.Content_Length = outStream->size();
    nutz.HasBody = nutz.Content_Length != 0;
    nutz.Content_Type = "text/plain";
    nutz.Last_Modified = Now();
}

bool SetContentFile(THTTPNutzHeader& nutz, std::unique_ptr<Stream>& outStream, const std::string& fileName,
                    const TraceFn& trace) {
    outStream.reset();
    nutz.HasBody = false;
    nutz.Content_Length = 0;
    struct stat st {};
    std::unique_ptr<FileStream> file;
    if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) file = FileStream::open(fileName, FileStream::Mode::Read);
    if (!file) {
        if (trace) trace("TTCHTTPServUser.SetContentFile: File not found(" + fileName + ")!", 1);
        return false;
    }
    nutz.Last_Modified = FileTimeToDateTime(st.st_mtime);
    nutz.Content_Type = GetContentType(fileName, trace);
    auto mem = std::make_unique<MemoryStream>();
    if (!CopyStream(*file, *mem)) {
        if (trace) trace("TTCHTTPServUser.SetContentFile: File not found(" + fileName + ")!", 1);
        return false;
    }
    mem->seek(0, Stream::Origin::Begin);
    nutz.Content_Length = mem->size();
    nutz.HasBody = nutz.Content_Length != 0;
    outStream = std::move(mem);
    return true;
}

std::string MultipartBoundary(TDateTime moment) {
    DateTimeParts p;
    DecodeDateTime(moment, p);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%d", p.month, p.day, p.year % 100, p.hour, p.min, p.sec,
                  p.msec);
    std::string s(stamp);
    if (s.size() < 23) s.insert(0, 23 - s.size(), '-');
    return s;
}

std::string SetMultipartBody(THTTPNutzHeader& nutz, std::unique_ptr<Stream>& outStream) {
    outStream = std::make_unique<MemoryStream>();
    TDateTime now = Now();
    std::string boundary = MultipartBoundary(now);
    nutz.Content_Type = "multipart/form-data; boundary=" + boundary;
    nutz.Last_Modified = now;
    return boundary;
}

std::string GetContentType(const std::string& fileName, const TraceFn& trace) {
    static const struct {
        const char* exts;
        const char* type;
    } kTable[] = {
        {"#DOC#", "application/msword"},
        {"#LZH#ACE#RAR#COM#EXE#", "application/octet-stream"},
        {"#EPS#AI#", "application/postscript"},
        {"#XLS#", "application/vnd.ms-excel"},
        {"#TAR#", "application/x-tar"},
        {"#ZIP#", "application/zip"},
        {"#AU#SND#", "audio/basic"},
        {"#MID#", "audio/midi"},
        {"#MP3#", "audio/mpeg"},
        {"#AIF#AIFF#", "audio/x-aiff"},
        {"#WAV#", "audio/x-wav"},
        {"#BMP#", "image/bmp"},
        {"#GIF#", "image/gif"},
        {"#JPG#JPEG#", "image/jpeg"},
        {"#PNG#", "image/png"},
        {"#TIF#TIFF#", "image/tiff"},
        {"#RAS#", "image/x-cmu-raster"},
        {"#PBM#PGM#PNM#PPM#", "image/x-portable-bitmap"},
        {"#RGB#", "image/x-rgb"},
        {"#MPG#", "video/mpeg"},
        {"#MOV#", "video/quicktime"},
        {"#AVI#", "video/x-msvideo"},
        {"#HTM#HTML#CFM#GZ#J6I#", "text/html"},
    };
    try {
        // The extension of the last path segment, without its dot.
        std::size_t seg = fileName.find_last_of("/\\");
        std::string name = seg == std::string::npos ? fileName : fileName.substr(seg + 1);
        std::size_t dot = name.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : HeaderNameUpper(Trim(name.substr(dot + 1)));
        if (ext.empty() || ext.find('#') != std::string::npos) return "text/plain";
        std::string key = "#" + ext + "#";
        for (const auto& row : kTable)
            if (std::string(row.exts).find(key) != std::string::npos) return row.type;
    } catch (const std::exception& e) {
        if (trace) trace(std::string("TKaHTTPCL.GetContentType: ") + e.what(), 1);
    }
    return "text/plain";
}

}  // namespace ka
