// The three ways a POST body is made (form text, file, multipart) and the content type table
// by file extension. The HTTP client owns KA_OutStream and the request's entity fields and
// hands both in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/KaHTTPVarU.h"
#include "net/KaStream.h"

namespace ka {

using TraceFn = std::function<void(const std::string& text, int level)>;

// Body of a "TXT" post: the bytes of text; Content-Type "text/plain" (the caller may replace it).
void SetHTMLText(THTTPNutzHeader& nutz, std::unique_ptr<Stream>& outStream, const std::string& text);

// Body of a "FILE" post: the file's bytes and the content type of its extension. A missing or
// unreadable file is traced, leaves no body and returns false.
bool SetContentFile(THTTPNutzHeader& nutz, std::unique_ptr<Stream>& outStream, const std::string& fileName,
                    const TraceFn& trace);

// A "MULTIPART" post: an empty body announced as multipart/form-data with a boundary made from
// the time. Returns the boundary.
std::string SetMultipartBody(THTTPNutzHeader& nutz, std::unique_ptr<Stream>& outStream);

// The boundary for a moment: month, day, two-digit year, hour, minute, second, milliseconds,
// preceded by "-" up to 23 characters.
std::string MultipartBoundary(TDateTime moment);

// Content type by the file's extension; "text/plain" for any other.
std::string GetContentType(const std::string& fileName, const TraceFn& trace = {});

}  // namespace ka
