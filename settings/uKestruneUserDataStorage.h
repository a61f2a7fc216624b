// TKestruneUserDataStorage: the typed name/value store of the program's settings, with its four
// backends (current user's registry key, machine registry key, INI file, memory list).
//
// The storage never throws: every failure goes to OnError and reads return their default.
// Writes return whether they succeeded (TestWrite relies on it); callers may ignore the result.
#pragma once

#include "platform/IniFile.h"
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ka {

enum TKestruneValueType {
    udtUnknown = 0,
    udtString = 1,
    udtInteger = 2,
    udtBoolean = 3,
    udtDate = 4,
    udtDateTime = 5,
    udtBinary = 6,
};

class TKestruneUserDataStorage;
using TKestruneUserDataStorageError =
    std::function<void(TKestruneUserDataStorage& sender, const std::string& aText)>;

class TKestruneUserDataStorage {
public:
    TKestruneUserDataStorage() = default;
    virtual ~TKestruneUserDataStorage() = default;
    TKestruneUserDataStorage(const TKestruneUserDataStorage&) = delete;
    TKestruneUserDataStorage& operator=(const TKestruneUserDataStorage&) = delete;

    virtual bool ValueExists(const std::string& name) = 0;
    // Writes "TEST" under name and deletes it again; false when the write failed.
    virtual bool TestWrite(const std::string& name);
    virtual TKestruneValueType GetDataType(const std::string& name);
    // Clears list, fills it with the value names, returns the count.
    virtual int GetValueNames(std::vector<std::string>& list) = 0;
    virtual bool ReadBool(const std::string& name, bool def) = 0;
    virtual std::string ReadString(const std::string& name, const std::string& def) = 0;
    virtual std::int32_t ReadInteger(const std::string& name, std::int32_t def) = 0;
    virtual bool WriteBool(const std::string& name, bool value) = 0;
    virtual bool WriteString(const std::string& name, const std::string& value) = 0;
    virtual bool WriteInteger(const std::string& name, std::int32_t value) = 0;
    virtual void DeleteValue(const std::string& name) = 0;
    // Deletes every value (GetValueNames, then DeleteValue of each).
    virtual void Clear();
    virtual void RenameValue(const std::string& oldName, const std::string& newName) = 0;
    // Copies every value of source, keeping its kind; "__" names are never copied; existing
    // values are kept unless overwrite is set.
    virtual void CopyFrom(TKestruneUserDataStorage& source, bool overwrite);
    // "REG", "REG:MACHINE", the INI file name or "MEM".
    virtual std::string GetStorageName() const;

    // CopyFrom, then source.Clear(). OnError is not carried over.
    void MoveFrom(TKestruneUserDataStorage& source, bool overwrite);

    TKestruneUserDataStorageError OnError;

protected:
    void DoError(const std::string& text);
    void ReportRead(const std::string& name);
    void ReportWrite(const std::string& name);
    void ReportDelete(const std::string& name);
    void ReportRename(const std::string& oldName, const std::string& newName);
};

// The current user's registry key (and base of the machine variant).
class TKestruneUserDataStorageReg : public TKestruneUserDataStorage {
public:
    // Opens (creating when missing) the key path below root with full access. When that fails
    // the object still exists: reads give defaults, writes fail and are reported.
    TKestruneUserDataStorageReg(const std::string& keyPath,
                                platform::RegRoot root = platform::RegRoot::CurrentUser);

    bool ValueExists(const std::string& name) override;
    TKestruneValueType GetDataType(const std::string& name) override;
    int GetValueNames(std::vector<std::string>& list) override;
    bool ReadBool(const std::string& name, bool def) override;
    std::string ReadString(const std::string& name, const std::string& def) override;
    std::int32_t ReadInteger(const std::string& name, std::int32_t def) override;
    bool WriteBool(const std::string& name, bool value) override;
    bool WriteString(const std::string& name, const std::string& value) override;
    bool WriteInteger(const std::string& name, std::int32_t value) override;
    void DeleteValue(const std::string& name) override;
    // Deletes every value, then the key itself with its subkeys; no key is open afterwards.
    void Clear() override;
    void RenameValue(const std::string& oldName, const std::string& newName) override;
    std::string GetStorageName() const override;

    bool KeyOpen() const { return reg_->hasOpenKey(); }
    const std::string& KeyPath() const { return keyPath_; }
    // The accessor, for callers that write platform-typed data (e.g. binary) into the key.
    platform::Registry& Registry() { return *reg_; }

protected:
    std::unique_ptr<platform::Registry> reg_;
    std::string keyPath_;
};

// The machine-wide registry key.
class TKestruneUserDataStorageMachine : public TKestruneUserDataStorageReg {
public:
    explicit TKestruneUserDataStorageMachine(const std::string& keyPath,
                                             platform::RegRoot root = platform::RegRoot::LocalMachine);
    std::string GetStorageName() const override;
};

// An INI file, section "MAIN"; keys carry the type prefixes "s_", "i_", "b_".
class TKestruneUserDataStorageIni : public TKestruneUserDataStorage {
public:
    explicit TKestruneUserDataStorageIni(const std::string& fileName);

    bool ValueExists(const std::string& name) override;
    TKestruneValueType GetDataType(const std::string& name) override;
    int GetValueNames(std::vector<std::string>& list) override;
    bool ReadBool(const std::string& name, bool def) override;
    std::string ReadString(const std::string& name, const std::string& def) override;
    std::int32_t ReadInteger(const std::string& name, std::int32_t def) override;
    bool WriteBool(const std::string& name, bool value) override;
    bool WriteString(const std::string& name, const std::string& value) override;
    bool WriteInteger(const std::string& name, std::int32_t value) override;
    // Deletes the key as named and the keys of that name with a type prefix.
    void DeleteValue(const std::string& name) override;
    // Moves the key as named, or else its typed key (keeping the prefix), to newName.
    void RenameValue(const std::string& oldName, const std::string& newName) override;
    std::string GetStorageName() const override;

    const std::string& FileName() const { return fileName_; }
    const std::string& Section() const { return section_; }

private:
    // Reads the typed key prefix+name if present, else the key name; false on a read failure.
    bool readRaw(const std::string& prefix, const std::string& name, std::string& out, bool& found);
    bool keyExists(const std::string& key, bool& readFailed);
    bool write(const std::string& prefix, const std::string& name, const std::string& text);

    std::unique_ptr<platform::IniFile> ini_;
    std::string fileName_;
    std::string section_ = "MAIN";
};

// A list of lines "name=value" in memory (the setup wizard's answers).
class TKestruneUserDataStorageMem : public TKestruneUserDataStorage {
public:
    TKestruneUserDataStorageMem() = default;

    bool ValueExists(const std::string& name) override;
    TKestruneValueType GetDataType(const std::string& name) override;
    int GetValueNames(std::vector<std::string>& list) override;
    bool ReadBool(const std::string& name, bool def) override;
    std::string ReadString(const std::string& name, const std::string& def) override;
    std::int32_t ReadInteger(const std::string& name, std::int32_t def) override;
    // The line is named exactly as given; true is stored as "-1". An empty string removes it.
    bool WriteBool(const std::string& name, bool value) override;
    bool WriteString(const std::string& name, const std::string& value) override;
    bool WriteInteger(const std::string& name, std::int32_t value) override;
    // Removes the line as named and the lines of that name with a type prefix.
    void DeleteValue(const std::string& name) override;
    void RenameValue(const std::string& oldName, const std::string& newName) override;
    std::string GetStorageName() const override;

    // The lines as they are, "name=value".
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    // Index of the line called exactly name (ignoring case), or -1.
    int indexOf(const std::string& name) const;
    std::string valueAt(int index) const;
    // The value of the typed line prefix+name, else of the line name.
    bool lookup(const std::string& prefix, const std::string& name, std::string& out) const;
    void set(const std::string& name, const std::string& value);

    std::vector<std::string> lines_;
};

}  // namespace ka
