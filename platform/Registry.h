// The registry of the program's settings, kept as typed key/value files.
//
// Three roots stand for the current user's, the machine's and the classes root key. Each key is a
// folder below its root; the values of a key live in the file ".values" inside that folder, one
// value per line:
//
//     # ka-login registry key v1
//     sz:LANGUAGE=DE
//     expand_sz:PATH=%25HOME%25/bin
//     dword:PROXYPORT=0x00000050
//     binary:UNINS_DATE=0000000000E0E540
//
// The word before ':' is the type, the name runs to the first '=', the data follows. In names and
// texts the bytes below 0x20, 0x7F, '%' (and '=' in names) are written as '%' and two upper-case
// hex digits; a number is written as eight hex digits; binary data as hex digits. Key folder
// names are the key names with '%', '/' and a leading '.' written the same way, so no key folder
// can be mistaken for ".values" or ".lock". Key and value names are compared without regard to
// (ASCII) case; a key keeps the spelling it was created with.
//
// Every change takes an exclusive lock on the key's ".lock" file, reads the current values, makes
// the change and replaces ".values" atomically, so two processes writing the same key at the same
// time lose nothing and a reader never sees half a file. Reads go to the disk every time.
//
// Root folders: the current user's root is $KA_REGISTRY_USER_ROOT, else
// $XDG_CONFIG_HOME/ka-login/registry (~/.config when XDG_CONFIG_HOME is unset); the classes root
// is $KA_REGISTRY_CLASSES_ROOT, else $XDG_CONFIG_HOME/ka-login/registry-classes; the machine root
// is $KA_REGISTRY_MACHINE_ROOT, else /var/lib/ka-login/registry, which only root may write (as
// only an administrator may write the machine key). setRegistryRootFolder overrides a root for
// the whole process (tests point all three at temporary folders).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ka::platform {

enum class RegRoot { CurrentUser, LocalMachine, ClassesRoot };

// Registry data types, numbered as on the platform the settings were designed for.
enum class RegType : std::uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, DWord = 4 };

struct RegValue {
    RegType type = RegType::None;
    std::string data;         // text of String/ExpandString, bytes of Binary
    std::uint32_t dword = 0;  // DWord
};

// The folder of a root (without trailing '/'), after overrides and environment.
std::string registryRootFolder(RegRoot root);
// Overrides the folder of a root for this process; an empty folder removes the override.
void setRegistryRootFolder(RegRoot root, const std::string& folder);

// One accessor with at most one open key, like a registry object of the platform's class
// library. Paths are relative to the root, with '\' (or '/') between the key names. The object
// is not thread-safe; separate objects may be used from separate threads and processes.
class Registry {
public:
    explicit Registry(RegRoot root = RegRoot::CurrentUser);

    RegRoot root() const { return root_; }
    // Changes the root; closes the open key.
    void setRoot(RegRoot root);

    // Opens the key with full access; creates it (and the keys above it) when canCreate is set.
    bool openKey(const std::string& path, bool canCreate);
    // Opens an existing key for reading; every write then fails.
    bool openKeyReadOnly(const std::string& path);
    void closeKey();
    bool hasOpenKey() const { return !keyDir_.empty(); }
    bool isReadOnly() const { return readOnly_; }
    // The path of the open key as given to openKey (empty when none is open).
    const std::string& currentPath() const { return keyPath_; }

    // Key operations relative to the root; they do not change the open key (except that a
    // deleted open key cannot be used any more).
    bool createKey(const std::string& path);
    bool keyExists(const std::string& path) const;
    // Deletes the key with all its subkeys and values. The root itself cannot be deleted.
    bool deleteKey(const std::string& path);
    // Names of the subkeys of the open key.
    std::vector<std::string> subKeyNames() const;

    // Value operations on the open key. Reads of a missing value, or of a value of another type
    // than asked for, fail; writes replace an existing value of any type.
    bool valueExists(const std::string& name) const;
    RegType valueType(const std::string& name) const;  // None when missing or unreadable
    std::vector<std::string> valueNames() const;
    bool readValue(const std::string& name, RegValue& out) const;
    bool readString(const std::string& name, std::string& out) const;  // String or ExpandString
    bool readInteger(const std::string& name, std::int32_t& out) const;
    bool readBinary(const std::string& name, std::string& out) const;
    bool writeValue(const std::string& name, const RegValue& value);
    bool writeString(const std::string& name, const std::string& text);
    bool writeExpandString(const std::string& name, const std::string& text);
    bool writeInteger(const std::string& name, std::int32_t value);
    bool writeBinary(const std::string& name, const std::string& bytes);
    bool deleteValue(const std::string& name);
    // Moves the data with its type to newName. Fails, leaving both values untouched, when
    // oldName is missing or newName exists already.
    bool renameValue(const std::string& oldName, const std::string& newName);

    // Why the last failing operation failed.
    const std::string& lastError() const { return error_; }

private:
    bool open(const std::string& path, bool canCreate, bool readOnly);
    bool fail(const std::string& why) const;

    RegRoot root_;
    std::string keyDir_;   // folder of the open key, empty when none
    std::string keyPath_;  // path as given
    bool readOnly_ = false;
    mutable std::string error_;
};

}  // namespace ka::platform
