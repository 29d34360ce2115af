#pragma once

// What the dialog tests share: a private folder for the settings file and the user folders, the
// messages caught instead of shown, the main window the dialogs open over, and a dialog opened as
// the menu opens it. A test class derives from QObject first and from this second.
#include "Messages.h"
#include "TestFiles.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

template <class Dialog>
class DialogFixture {
protected:
    // For init(): nothing of one test reaches the next, nor the user's own folders.
    void setUpDialog() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_ini = m_dir->filePath(QStringLiteral("Brackenfold.ini"));
        TestFiles::usePrivateUserFolders(*m_dir);
        m_messages.clear();
        Messages::setHandler(
            [this](Messages::Kind kind, const QString& text) { m_messages << qMakePair(kind, text); });
        m_owner = std::make_unique<QWidget>();
        m_owner->resize(384, 476);
        m_owner->show();
    }

    // For cleanup(), which runs after a failed check too: a settings file a test made read-only is
    // made writable again.
    void tearDownDialog() {
        Messages::setHandler({});
        m_dialog.reset();
        m_owner.reset();
        QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A fresh dialog over the owner, shown as the menu shows it; the previous one is gone.
    auto* open() {
        m_dialog.reset();
        m_dialog = std::make_unique<Dialog>(m_ini, m_owner.get());
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->show();
        if (!QTest::qWaitForWindowExposed(m_dialog.get()))
            qWarning("dialog not exposed");
        return m_dialog->ui();
    }

    QStringList messageTexts() const {
        QStringList texts;
        for (const auto& [kind, text] : m_messages)
            texts << text;
        return texts;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
    QList<QPair<Messages::Kind, QString>> m_messages;
    std::unique_ptr<QWidget> m_owner;
    std::unique_ptr<Dialog> m_dialog;
};
