// Records of the HTTP transport: the request defaults (THeader), the request and response
// header records, the URL record and the event types of the HTTP clients.
// All texts are 8-bit byte strings; date-time fields are 0 when not set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/KaDateTime.h"
#include "net/KaStream.h"

namespace ka {

// Request defaults and credentials of the HTTP client.
struct THeader {
    std::string Referer;
    std::string AppName;           // sent as User-Agent
    std::string Cookie;
    std::string LocalMailAddress;  // sent as From
    std::string UserName;          // Basic credentials for the server
    std::string UserPass;
    std::string ProxyUser;         // Basic credentials for the proxy
    std::string ProxyPass;
    std::string Accept;
    std::string Accept_Language;
    std::string Cache_Control;
    std::string Pragma;
    std::string Connection;
};

struct THTTPGeneralHeader {
    std::string Cache_Control;
    std::string Connection;
    std::string Keep_Alive;
    TDateTime Date = 0;
    std::string Pragma;
    std::string Trailer;
    std::string Transfer_Encoding;
    std::string Upgrade;
    std::string Via;
    std::string Warning;
    std::string Proxy_Connection;
};

// Request fields.
struct THTTPAnfrageHeader {
    std::string Accept;
    std::string Accept_Charset;
    std::string Accept_Encoding;
    std::string Accept_Language;
    std::string Authorization;
    std::string Cookie;
    std::string From;
    std::string Host;
    int Port = 0;
    std::string If_Match;
    TDateTime If_Modified_Since = 0;
    std::string If_None_Match;
    std::string If_Range;
    TDateTime If_Unmodified_Since = 0;
    std::string Max_Forwards;
    std::string Proxy_Authorization;
    std::string Range;
    std::string Referer;
    std::string TE;
    std::string User_Agent;
    // Kept in the record, sent by no operation.
    std::string Extra1, Extra2, Extra3, Extra4, Extra5, Extra6;
};

// Response fields.
struct THTTPAntwortHeader {
    std::string Accept_Ranges;
    std::string Age;
    std::string ETag;
    std::string Location;
    std::string Proxy_Authenticate;
    std::string xPublic;
    std::string Retry_After;
    std::string Server;
    std::string Vary;
    std::string WWW_Authenticate;
    std::string Keep_Alive;
    std::string X_Cache;
    std::string Set_Cookie;
};

// Entity fields.
struct THTTPNutzHeader {
    std::string Allow;
    bool HasBody = false;  // a body is to be sent
    std::string Content_Base;
    std::string Content_Encoding;
    std::string Content_Language;
    std::int64_t Content_Length = 0;
    std::string Content_Location;
    std::string Content_MD5;
    std::string Content_Range;
    std::string Content_Type;
    std::string Expires;
    TDateTime Last_Modified = 0;
};

struct THTTPRequestHeader {
    std::string Method;   // with its trailing blank, e.g. "GET "
    std::string Target;   // request target
    std::string Version;  // " HTTP/1.1"
    THTTPGeneralHeader General;
    THTTPAnfrageHeader Anfrage;
    THTTPNutzHeader Nutz;
};

// Passed by value in events.
struct THTTPResponceHeader {
    int StatusCode = 0;
    std::string StatusText;  // the status line after the version ("Antwort" in dumps)
    std::string Version;     // "Version" in dumps
    THTTPGeneralHeader General;
    THTTPAntwortHeader Antwort;
    THTTPNutzHeader Nutz;
};

// The nine texts of a URL. Path holds the directories and ends with "/"; Document is the last
// segment; Query follows "?", Fragment "#".
struct TURLRec {
    std::string Protocol;
    std::string Host;
    std::string Port;
    std::string Path;
    std::string Document;
    std::string Query;
    std::string Fragment;
    std::string User;
    std::string Password;

    bool operator==(const TURLRec&) const = default;
};

class TKaSocket;

using TOnStreamReceived = std::function<void(const std::string& FileName, MemoryStream* InStream)>;
using TOnResponceHeader = std::function<void(TKaSocket* Sender, THTTPResponceHeader ResHeader)>;
using TOnResponceComplete = std::function<void(TKaSocket* Sender, THTTPResponceHeader ResHeader,
                                               const std::string& FileName, MemoryStream* InStream)>;

// The response header as it is right after a reset: everything empty, Connection "close"
// (a response without a Connection field ends its connection).
THTTPResponceHeader EmptyResponceHeader();

}  // namespace ka
