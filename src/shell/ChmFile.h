#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct chmFile;

// A compiled HTML Help file opened for reading. Object paths are the file's own: absolute, with
// forward slashes ("/connect.htm"), compared without regard to case.
class ChmFile {
public:
    ChmFile() = default;
    ~ChmFile();
    ChmFile(const ChmFile&) = delete;
    ChmFile& operator=(const ChmFile&) = delete;

    // False when the file is missing or is no help file.
    bool open(const QString& path);
    bool isOpen() const { return m_file != nullptr; }
    void close();

    std::optional<QByteArray> read(const QString& objectPath) const;
    bool contains(const QString& objectPath) const;
    // Every object a user could ask for: pages, pictures, style sheets, the contents and the index.
    QStringList objects() const;

    // From the project's system record, with the plain names as fallback where it is silent.
    QString title() const { return m_title; }
    QString contentsPath() const { return m_contentsPath; }
    QString indexPath() const { return m_indexPath; }
    QString defaultTopic() const { return m_defaultTopic; }

private:
    void readSystemRecord();

    chmFile* m_file = nullptr;
    QString m_title;
    QString m_contentsPath;
    QString m_indexPath;
    QString m_defaultTopic;
};
