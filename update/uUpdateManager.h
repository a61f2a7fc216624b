// The update list: the items that describe updatable components, the list that holds them, and
// the update manager that asks the server for its list and merges it into the local one.
//
// The server's list is a text with a "[HEAD]" and a "[BODY]" section; every body line is a record
// of ';'-separated fields: 0 name, 1 newest version, 5 file, 6 size, 7 MD5 digest (upper case,
// "-1" for none). Fields 2 to 4 and the head are not used.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ka {

class TKestruneCustomHTTP;

// Item states.
enum : std::uint8_t {
    usNotListed = 0,  // the server's list does not name it
    usCurrent = 1,    // named and not newer
    usNewer = 3,      // newer on the server: to be downloaded
};

// Load states (progress of an item's download).
enum : std::uint8_t {
    lsNone = 0,         // never queued
    lsLoaderError = 1,  // its download was ended by a loader error
    lsDone = 2,         // received, written and checked
    lsPending = 3,      // queued, not started
    lsLoading = 4,      // loading
    lsFailed = 5,       // could not be written, is missing, its digest differs, or the answer was empty
};

struct TUpdateItem {
    std::string Name;           // matched against the server's list ignoring case
    std::string LocalVersion;   // dotted
    std::string File;           // as the server's list names it, relative to the update folder
    std::string ServerVersion;
    std::uint8_t State = usNotListed;
    std::uint8_t LoadState = lsNone;
    std::string TempPath;       // temporary folder + File, set when its download starts
    std::int32_t Size = 0;      // as the list says; not checked
    std::string Digest;         // expected MD5, 32 upper-case hex digits; "-1" or empty: not checked
    std::string FoundDigest;    // MD5 of the received file
};

// The ordered list of update items (entry text = item name). The list owns its items.
class TKestruneUpdateList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // The item at index, or nullptr when the index is out of range.
    TUpdateItem* Item(int index) const;
    const std::string& Name(int index) const { return items_.at(static_cast<size_t>(index))->Name; }
    // The item whose name equals name ignoring case, nullptr for none.
    TUpdateItem* Find(const std::string& name) const;
    int IndexOf(const std::string& name) const;
    // Sets every item's load state to pending.
    void SetAllPending();
    // Adds an item (nothing for none); returns its index or -1.
    int Add(std::unique_ptr<TUpdateItem> item);
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TUpdateItem>> items_;
};

// A record of the server's list too short for the fields the merge needs (the list's index error).
class EListIndexError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

class TKestruneUpdateManager {
public:
    // loader: the loader requests go through (not owned; may be null).
    explicit TKestruneUpdateManager(TKestruneCustomHTTP* loader = nullptr) : loader_(loader) {}
    // Aborts the loader's request when a loader is set.
    ~TKestruneUpdateManager();
    TKestruneUpdateManager(const TKestruneUpdateManager&) = delete;
    TKestruneUpdateManager& operator=(const TKestruneUpdateManager&) = delete;

    TKestruneCustomHTTP* Loader() const { return loader_; }
    void SetLoader(TKestruneCustomHTTP* loader) { loader_ = loader; }
    TKestruneUpdateList* List() const { return list_; }

    // Remembers list and starts the loader's GET of url. The answer arrives through the loader's
    // events, which belong to the caller.
    void RequestList(const std::string& url, TKestruneUpdateList* list);

    // Splits the server's answer into head and body; false without "[BODY]" or "[HEAD]".
    static bool SplitResponse(const std::string& text, std::string& head, std::string& body);

    // Merges the body's records into list; returns how many items are newer on the server.
    // Throws EListIndexError for a record with fewer than two fields, and for a record of a
    // listed item with fewer than six.
    static int MergeList(const std::string& body, TKestruneUpdateList& list);
    // The same on the list of the current request (none: 0).
    int MergeList(const std::string& body) { return list_ ? MergeList(body, *list_) : 0; }

    // Each dotted part in turn: result * 100 + part (0 when not a number), 32-bit wrap-around.
    static std::int32_t VersionNumber(const std::string& text);
    static std::int32_t CompareVersions(const std::string& a, const std::string& b);

private:
    TKestruneCustomHTTP* loader_;
    TKestruneUpdateList* list_ = nullptr;
};

// Splits a text into lines; CR LF, CR or LF end a line. A line end at the very end adds no empty
// line.
std::vector<std::string> SplitListLines(const std::string& text);

}  // namespace ka
