#pragma once

#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

// Every key of the settings file in one row: its section, its type and the default a missing key
// reads as. Start's snapshot, the dialogs and the bridge section take their defaults from here.
namespace SettingsTable {

enum class Type { Text, Integer, Boolean };

struct Row {
    std::u16string_view section;
    std::u16string_view key;
    Type type;
    std::u16string_view text; // the default of a Text row
    int number;               // the default of an Integer row; of a Boolean row, 1 or 0
};

inline constexpr std::u16string_view Configuration = u"Configuration";
inline constexpr std::u16string_view Bridges = u"Bridges";

constexpr Row text(std::u16string_view section, std::u16string_view key, std::u16string_view def) {
    return {section, key, Type::Text, def, 0};
}
constexpr Row integer(std::u16string_view section, std::u16string_view key, int def) {
    return {section, key, Type::Integer, {}, def};
}
constexpr Row boolean(std::u16string_view section, std::u16string_view key, bool def) {
    return {section, key, Type::Boolean, {}, def ? 1 : 0};
}

inline constexpr std::array Rows{
    text(Configuration, u"Address", u""),
    integer(Configuration, u"Port", 0),
    text(Configuration, u"ScriptURL", u""),
    text(Configuration, u"Username", u""),
    text(Configuration, u"Password", u""), // the letter form (Password.h)
    text(Configuration, u"Domain", u""),
    boolean(Configuration, u"bNoProxy", true),
    boolean(Configuration, u"bManualProxy", false),
    boolean(Configuration, u"bScriptURL", false),
    boolean(Configuration, u"bAuth", false),
    integer(Configuration, u"TimeOut", 300), // seconds; written by nobody
    boolean(Configuration, u"Random", true),
    text(Configuration, u"Country", u"US"), // comma list (CommaList.h)
    boolean(Configuration, u"IsHide4Min", false),
    boolean(Bridges, u"UseBridges", false),
    // Bridge1, Bridge2, ...: one key per line, the name followed by the line's number from 1.
    text(Bridges, u"Bridge", u""),
};

// Profile key names ignore letter case, so no two rows may differ in case alone.
consteval bool keysAreDistinct() {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        for (std::size_t j = i + 1; j < Rows.size(); ++j) {
            const std::u16string_view a = Rows[i].key;
            const std::u16string_view b = Rows[j].key;
            if (std::equal(a.begin(), a.end(), b.begin(), b.end(),
                           [&](char16_t x, char16_t y) { return lower(x) == lower(y); }))
                return false;
        }
    }
    return true;
}
static_assert(keysAreDistinct(), "two rows of the settings table have the same key");

inline QString toQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

// A row looked up by its key when the program is compiled: a key missing from the table, or used
// as another type than its row's, does not compile.
template <Type T>
class Key {
public:
    consteval explicit Key(std::u16string_view key)
        : m_index(indexOf(key)) {}

    const Row& row() const { return Rows[m_index]; }
    QString section() const { return toQString(row().section); }
    QString name() const { return toQString(row().key); }

    // The default in the key's type: QString, int or bool.
    auto defaultValue() const {
        if constexpr (T == Type::Text)
            return toQString(row().text);
        else if constexpr (T == Type::Integer)
            return row().number;
        else
            return row().number != 0;
    }

private:
    static consteval std::size_t indexOf(std::u16string_view key) {
        for (std::size_t i = 0; i < Rows.size(); ++i) {
            if (Rows[i].key != key)
                continue;
            if (Rows[i].type != T)
                throw "the key's row has another type";
            return i;
        }
        throw "the key is not in the settings table";
    }

    std::size_t m_index;
};

} // namespace SettingsTable

using TextKey = SettingsTable::Key<SettingsTable::Type::Text>;
using IntegerKey = SettingsTable::Key<SettingsTable::Type::Integer>;
using BooleanKey = SettingsTable::Key<SettingsTable::Type::Boolean>;

// The keys by the names the code uses.
namespace Key {
inline constexpr TextKey Address{u"Address"};
inline constexpr IntegerKey Port{u"Port"};
inline constexpr TextKey ScriptURL{u"ScriptURL"};
inline constexpr TextKey Username{u"Username"};
inline constexpr TextKey Password{u"Password"};
inline constexpr TextKey Domain{u"Domain"};
inline constexpr BooleanKey NoProxy{u"bNoProxy"};
inline constexpr BooleanKey ManualProxy{u"bManualProxy"};
inline constexpr BooleanKey ScriptMode{u"bScriptURL"};
inline constexpr BooleanKey Auth{u"bAuth"};
inline constexpr IntegerKey TimeOut{u"TimeOut"};
inline constexpr BooleanKey Random{u"Random"};
inline constexpr TextKey Country{u"Country"};
inline constexpr BooleanKey HideWhenMinimized{u"IsHide4Min"};
inline constexpr BooleanKey UseBridges{u"UseBridges"};
inline constexpr TextKey Bridge{u"Bridge"};
} // namespace Key
