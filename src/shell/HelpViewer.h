#pragma once

#include "ChmFile.h"
#include "SiteMap.h"

#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

class QListWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Shows the pages of a help file. Every page, picture and style sheet is read from the file, so
// links and images inside it work; links leaving the file go to the desktop's web browser.
class HelpBrowser : public QTextBrowser {
    Q_OBJECT

public:
    static constexpr QStringView Scheme = u"chm";

    explicit HelpBrowser(const ChmFile& file, QWidget* parent = nullptr);

    // The address of an object of the file: "chm:/connect.htm".
    static QUrl urlOf(const QString& objectPath);

    QVariant loadResource(int type, const QUrl& name) override;

private:
    const ChmFile& m_file;
};

// The help window: the table of contents (and the index, on a second tab) beside the pages. Owned by the
// window that opened it and closed with it; closing it only hides it.
class HelpViewer : public QWidget {
    Q_OBJECT

public:
    explicit HelpViewer(QWidget* owner);

    // False when the file is missing, is no help file, or has nothing to show.
    bool open(const QString& path);
    QString filePath() const { return m_path; }
    const ChmFile& file() const { return m_file; }

    // Shows the window with its table of contents on top and the help's first page.
    void displayToc();
    void showPage(const QString& local);

    QTabWidget* navigation() const { return m_navigation; }
    QTreeWidget* contents() const { return m_contents; }
    QListWidget* index() const { return m_index; }
    HelpBrowser* page() const { return m_page; }
    // The object path of the page on show, without a fragment: "/connect.htm".
    QString currentPage() const;

private:
    QList<SiteMapEntry> readSiteMap(const QString& objectPath) const;
    void fillContents(QTreeWidgetItem* parent, const QList<SiteMapEntry>& entries);
    void fillIndex(const QList<SiteMapEntry>& entries, const QString& prefix = QString());
    void selectContentsEntry(const QUrl& url);

    QString m_path;
    ChmFile m_file;
    QString m_firstPage;
    QTabWidget* m_navigation;
    QTreeWidget* m_contents;
    QListWidget* m_index;
    HelpBrowser* m_page;
};

// Our stand-in for the HTML Help viewer.
namespace HtmlHelp {
// Opens the help file at its table of contents in a viewer owned by the calling window, or brings
// back the viewer that already shows that file. Null when the file cannot be shown.
HelpViewer* displayToc(QWidget* caller, const QString& path);
} // namespace HtmlHelp
