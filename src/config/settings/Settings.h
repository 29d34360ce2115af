#pragma once

#include "ProfileFile.h"

#include <QList>
#include <QString>

// The keys of the settings file, all in the section "Configuration".
namespace Key {
inline const QString Address = QStringLiteral("Address");
inline const QString Port = QStringLiteral("Port");
inline const QString ScriptURL = QStringLiteral("ScriptURL");
inline const QString Username = QStringLiteral("Username");
inline const QString Password = QStringLiteral("Password");
inline const QString Domain = QStringLiteral("Domain");
inline const QString NoProxy = QStringLiteral("bNoProxy");
inline const QString ManualProxy = QStringLiteral("bManualProxy");
inline const QString ScriptMode = QStringLiteral("bScriptURL");
inline const QString Auth = QStringLiteral("bAuth");
inline const QString TimeOut = QStringLiteral("TimeOut");
inline const QString Random = QStringLiteral("Random");
inline const QString Country = QStringLiteral("Country");
inline const QString HideWhenMinimized = QStringLiteral("IsHide4Min");
} // namespace Key

// The accessor on the settings file. A handler opens one, reads or writes the keys it needs, and
// lets it go at its end; nothing is cached, so every read sees the file as it is now.
//
// A write goes to the file at once, unless a batch is open: then writes are held and reach the file
// together at commitBatch(), or not at all. A refused write returns false and errorText() says
// "Unable to write to <path>"; the caller stops there and reports it.
class Settings {
public:
    static inline const QString Section = QStringLiteral("Configuration");

    explicit Settings(QString iniFile);

    QString readText(const QString& key, const QString& def) const;
    int readInteger(const QString& key, int def) const;
    bool readBoolean(const QString& key, bool def) const;

    bool writeText(const QString& key, const QString& value);
    bool writeInteger(const QString& key, int value);
    bool writeBoolean(const QString& key, bool value);

    void beginBatch();
    bool commitBatch();

    QString errorText() const { return m_error; }
    QString fileName() const { return m_iniFile; }

    // A stored integer: signed decimal, or hexadecimal after "$" or "0x", in the signed 32-bit
    // range; anything else is the default.
    static int parseInteger(const QString& text, int def);
    // A stored yes/no: an integer other than 0 is yes; empty or not an integer is the default.
    static bool parseBoolean(const QString& text, bool def);

private:
    QString m_iniFile;
    QString m_error;
    bool m_batching = false;
    QList<Profile::Entry> m_pending;
};
