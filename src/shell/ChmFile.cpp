/*
 * Wraps a chm_lib handle. open reads the #SYSTEM object to learn the title and the contents, index
 * and default topic paths, and read, contains and objects resolve names in the open file. Lookups
 * accept a path with or without its leading slash. close runs before each open and in the
 * destructor, clearing the handle and every learned value, so a failed open keeps nothing from an
 * earlier file.
 */
#include "ChmFile.h"

#include <QFile>
#include <QtEndian>

#include <chm_lib.h>

namespace {

QByteArray encodedObjectPath(const QString& objectPath) {
    // Example: "a.htm" becomes "/a.htm", and "/a.htm" is kept as it is.
    return (objectPath.startsWith(u'/') ? objectPath : u'/' + objectPath).toUtf8();
}

QString absoluteObjectPath(const QByteArray& name) {
    QString path = QString::fromUtf8(name).trimmed();
    // Example: sub\toc.hhc becomes /sub/toc.hhc; an empty value stays empty, so the contents
    // fallback below runs.
    path.replace(u'\\', u'/');
    return path.isEmpty() || path.startsWith(u'/') ? path : u'/' + path;
}

} // namespace

ChmFile::~ChmFile() {
    close();
}

bool ChmFile::open(const QString& path) {
    close();
    m_file = chm_open(QFile::encodeName(path).constData());
    if (!m_file)
        return false;
    readSystemRecord();
    return true;
}

void ChmFile::close() {
    if (m_file)
        chm_close(m_file);
    m_file = nullptr;
    m_title.clear();
    m_contentsPath.clear();
    m_indexPath.clear();
    m_defaultTopic.clear();
}

std::optional<QByteArray> ChmFile::read(const QString& objectPath) const {
    if (!m_file)
        return std::nullopt;
    chmUnitInfo info{};
    if (chm_resolve_object(m_file, encodedObjectPath(objectPath).constData(), &info) != CHM_RESOLVE_SUCCESS)
        return std::nullopt;
    // Help files are small; anything claiming more than this is damaged.
    constexpr LONGUINT64 MaxObjectSize = 64 * 1024 * 1024;
    if (info.length > MaxObjectSize)
        return std::nullopt;
    QByteArray data(qsizetype(info.length), Qt::Uninitialized);
    const LONGINT64 got = chm_retrieve_object(m_file, &info, reinterpret_cast<unsigned char*>(data.data()), 0,
                                              LONGINT64(info.length));
    // A short read yields nothing rather than a partly filled buffer.
    if (got != LONGINT64(info.length))
        return std::nullopt;
    return data;
}

bool ChmFile::contains(const QString& objectPath) const {
    chmUnitInfo info{};
    return m_file && chm_resolve_object(m_file, encodedObjectPath(objectPath).constData(), &info) ==
                         CHM_RESOLVE_SUCCESS;
}

QStringList ChmFile::objects() const {
    QStringList names;
    if (!m_file)
        return names;
    chm_enumerate(
        m_file, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES,
        [](chmFile*, chmUnitInfo* info, void* context) -> int {
            static_cast<QStringList*>(context)->append(QString::fromUtf8(info->path));
            return CHM_ENUMERATOR_CONTINUE;
        },
        &names);
    return names;
}

void ChmFile::readSystemRecord() {
    // #SYSTEM: a 32-bit version, then records of a 16-bit code, a 16-bit length and the data.
    // Code 0 names the contents file, 1 the index, 2 the default topic and 3 the title.
    if (const auto system = read(QStringLiteral("/#SYSTEM"))) {
        const auto* data = reinterpret_cast<const uchar*>(system->constData());
        // Skips the four-byte version.
        qsizetype at = 4;
        while (at + 4 <= system->size()) {
            const quint16 code = qFromLittleEndian<quint16>(data + at);
            const quint16 length = qFromLittleEndian<quint16>(data + at + 2);
            at += 4;
            // A record running past the end stops the walk; values read before it are kept.
            if (at + length > system->size())
                break;
            QByteArray value = system->mid(at, length);
            // A value may end with a NUL inside its length, so the text stops at the first NUL.
            if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
                value.truncate(nul);
            switch (code) {
            case 0:
                m_contentsPath = absoluteObjectPath(value);
                break;
            case 1:
                m_indexPath = absoluteObjectPath(value);
                break;
            case 2:
                m_defaultTopic = absoluteObjectPath(value);
                break;
            case 3:
                m_title = QString::fromUtf8(value);
                break;
            default:
                break;
            }
            at += length;
        }
    }
    // When #SYSTEM names no contents file, or one that is absent, the first object ending in .hhc
    // in enumeration order is used instead; if there is none, the path stays empty.
    if (m_contentsPath.isEmpty() || !contains(m_contentsPath)) {
        m_contentsPath.clear();
        for (const QString& name : objects()) {
            if (name.endsWith(QStringLiteral(".hhc"), Qt::CaseInsensitive)) {
                m_contentsPath = name;
                break;
            }
        }
    }
}
