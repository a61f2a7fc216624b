// INI (profile) files with the rules of the platform's profile functions:
//
// - "[section]" lines open sections, "key=value" lines hold values; blanks around section names,
//   keys and values are ignored; lines beginning with ';' are comments.
// - Sections and keys are found without regard to (ASCII) case; the first of several equal
//   sections or keys counts.
// - Nothing is cached: every read reads the file, every change is written through at once. A
//   change locks the hidden sibling ".<file name>.lock", reads the file, changes the one line and
//   replaces the file atomically, so concurrent writers lose nothing. Comments, other lines and
//   the line ends of the file are kept.
// - A missing file reads as empty (every read gives its default); the first write creates it
//   (mode 0600), but not its folder.
// - Texts are 8-bit; a section, key or value holding a line break cannot be written.
#pragma once

#include <string>
#include <vector>

namespace ka::platform {

class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& fileName() const { return path_; }

    // Reads one value. Returns false only when the file exists but cannot be read; found tells
    // whether the key is there.
    bool readString(const std::string& section, const std::string& key, std::string& out,
                    bool& found) const;
    // The value, or def when it is absent or the file cannot be read.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    bool valueExists(const std::string& section, const std::string& key) const;
    // The keys of a section in file order (spelling as in the file). False when unreadable.
    bool readSectionKeys(const std::string& section, std::vector<std::string>& keys) const;
    bool readSections(std::vector<std::string>& sections) const;

    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    // Deleting a key or section that is not there succeeds.
    bool deleteKey(const std::string& section, const std::string& key);
    bool eraseSection(const std::string& section);

    const std::string& lastError() const { return error_; }

private:
    bool load(std::vector<std::string>& lines, bool& crlf) const;
    template <class Change>
    bool change(Change&& fn);

    std::string path_;
    mutable std::string error_;
};

}  // namespace ka::platform
