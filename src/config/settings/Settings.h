#pragma once

#include "ProfileFile.h"
#include "SettingsTable.h"

#include <QList>
#include <QString>

// The accessor on the settings file. A handler opens one, reads or writes the keys it needs, and
// lets it go at its end; nothing is cached, so every read sees the file as it is now.
//
// A write goes to the file at once, unless a batch is open: then writes are held and reach the file
// together at commitBatch(), or not at all. A refused write returns false and errorText() says
// "Unable to write to <path>"; the caller stops there and reports it.
class Settings {
public:
    explicit Settings(QString iniFile);

    // Each key read in its row's section, missing keys giving the table's default.
    QString readText(const TextKey& key) const { return readText(key, key.defaultValue()); }
    int readInteger(const IntegerKey& key) const { return readInteger(key, key.defaultValue()); }
    bool readBoolean(const BooleanKey& key) const { return readBoolean(key, key.defaultValue()); }

    // The same with a default of the reader's own.
    QString readText(const TextKey& key, const QString& def) const;
    int readInteger(const IntegerKey& key, int def) const;
    bool readBoolean(const BooleanKey& key, bool def) const;

    bool writeText(const TextKey& key, const QString& value);
    bool writeInteger(const IntegerKey& key, int value);
    bool writeBoolean(const BooleanKey& key, bool value);

    // A batch holds the keys of one section.
    void beginBatch();
    bool commitBatch();

    QString errorText() const { return m_error; }

    // A stored integer: signed decimal, or hexadecimal after "$" or "0x", in the signed 32-bit
    // range; anything else is the default.
    static int parseInteger(const QString& text, int def);
    // A stored yes/no: an integer other than 0 is yes; empty or not an integer is the default.
    static bool parseBoolean(const QString& text, bool def);

private:
    QString readStored(const SettingsTable::Row& row, const QString& def) const;
    bool write(const SettingsTable::Row& row, const QString& value);

    QString m_iniFile;
    QString m_error;
    bool m_batching = false;
    std::u16string_view m_batchSection;
    QList<Profile::Entry> m_pending;
};
