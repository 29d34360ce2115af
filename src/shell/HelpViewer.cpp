/*
 * Shows a compiled help file in a window of its own. HelpBrowser answers every chm: address by
 * reading the object from the viewer's ChmFile, which it holds by reference, so that file must
 * stay open while pages show. HelpViewer::open reads the contents and index sitemaps into the tree
 * and the list, keeping each entry's Local value under LocalRole, and picks the first page, which
 * displayToc then shows. HtmlHelp::displayToc reuses a caller's viewer for the same file or
 * builds, places and shows a new one.
 */
#include "HelpViewer.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QScreen>
#include <QSplitter>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

// Item data role holding an entry's Local value, the page it opens; empty for headings with no
// page.
constexpr int LocalRole = Qt::UserRole;

// The object path of a chm: address without scheme or fragment: chm:/connect.htm#top gives
// /connect.htm.
QString objectPathOf(const QUrl& url) {
    return url.path();
}

} // namespace

HelpBrowser::HelpBrowser(const ChmFile& file, QWidget* parent)
    : QTextBrowser(parent)
    , m_file(file) {
    // The browser follows no link itself; each click comes to the handler below, which resolves it
    // against the page on show, so connect.htm clicked on chm:/dir/a.htm loads
    // chm:/dir/connect.htm, and hands any other scheme to the desktop.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl url = source().resolved(link);
        if (url.scheme() == Scheme)
            setSource(url, QTextDocument::HtmlResource);
        else
            QDesktopServices::openUrl(url);
    });
}

QUrl HelpBrowser::urlOf(const QString& objectPath) {
    QUrl url;
    url.setScheme(Scheme.toString());
    // Splits at the first #: connect.htm#top gives path /connect.htm and fragment top; a missing
    // leading slash is added.
    const qsizetype hash = objectPath.indexOf(u'#');
    const QString path = hash < 0 ? objectPath : objectPath.left(hash);
    url.setPath(path.startsWith(u'/') ? path : u'/' + path);
    if (hash >= 0)
        url.setFragment(objectPath.mid(hash + 1));
    return url;
}

QVariant HelpBrowser::loadResource(int type, const QUrl& name) {
    // Relative names, such as the pictures and style sheets a page refers to, resolve against the
    // current page; anything outside the file or absent from it yields an empty QVariant.
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (url.scheme() != Scheme)
        return {};
    const auto data = m_file.read(objectPathOf(url));
    if (!data)
        return {};
    // Pages are decoded by the charset their byte order mark or meta tag names, with UTF-8
    // otherwise, style sheets as UTF-8; pictures and other objects go back as raw bytes.
    if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
        auto decoder = type == QTextDocument::HtmlResource ? QStringDecoder::decoderForHtml(*data)
                                                           : QStringDecoder(QStringDecoder::Utf8);
        return QString(decoder.decode(*data));
    }
    return *data;
}

HelpViewer::HelpViewer(QWidget* owner)
    : QWidget(owner, Qt::Window)
    , m_navigation(new QTabWidget)
    , m_contents(new QTreeWidget)
    , m_index(new QListWidget)
    , m_page(new HelpBrowser(m_file)) {
    setObjectName(QStringLiteral("HelpViewer"));
    m_contents->setObjectName(QStringLiteral("Contents"));
    m_contents->setHeaderHidden(true);
    m_contents->setColumnCount(1);
    m_index->setObjectName(QStringLiteral("Index"));
    m_page->setObjectName(QStringLiteral("Page"));
    m_navigation->addTab(m_contents, QStringLiteral("Contents"));
    m_navigation->addTab(m_index, QStringLiteral("Index"));

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_navigation);
    splitter->addWidget(m_page);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({250, 550});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    resize(800, 560);

    connect(m_contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QString local = item->data(0, LocalRole).toString();
        if (!local.isEmpty())
            showPage(local);
    });
    // Activation, from the keyboard or by double click, opens the entry too; entries without a
    // page are headings and do nothing.
    connect(m_contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QString local = item->data(0, LocalRole).toString();
        if (!local.isEmpty())
            showPage(local);
    });
    connect(m_index, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { showPage(item->data(LocalRole).toString()); });
    connect(m_index, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { showPage(item->data(LocalRole).toString()); });
    // Every page change, by link or by list, moves the contents selection to the page on show.
    connect(m_page, &QTextBrowser::sourceChanged, this, &HelpViewer::selectContentsEntry);
}

bool HelpViewer::open(const QString& path) {
    m_contents->clear();
    m_index->clear();
    m_page->clear();
    m_firstPage.clear();
    m_path = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(path).isFile() || !m_file.open(path))
        return false;

    const QList<SiteMapEntry> entries = readSiteMap(m_file.contentsPath());
    fillContents(nullptr, entries);
    fillIndex(readSiteMap(m_file.indexPath()));

    m_firstPage = m_file.defaultTopic();
    // The default topic is used only when the file holds it; urlOf strips its fragment and adds
    // the slash the file's object paths carry.
    if (m_firstPage.isEmpty() || !m_file.contains(HelpBrowser::urlOf(m_firstPage).path()))
        m_firstPage.clear();
    // Otherwise the first contents entry, in tree order from the top, whose page exists in the
    // file.
    for (QTreeWidgetItemIterator it(m_contents); *it && m_firstPage.isEmpty(); ++it) {
        const QString local = (*it)->data(0, LocalRole).toString();
        if (!local.isEmpty() && m_file.contains(HelpBrowser::urlOf(local).path()))
            m_firstPage = local;
    }
    // A file with no page to show is closed again and counts as failed.
    if (m_firstPage.isEmpty()) {
        m_file.close();
        return false;
    }
    setWindowTitle(m_file.title().isEmpty() ? QFileInfo(path).completeBaseName() : m_file.title());
    return true;
}

void HelpViewer::displayToc() {
    m_navigation->setCurrentWidget(m_contents);
    showPage(m_firstPage);
    show();
    // Clearing only the minimized bit restores a minimized viewer and keeps it maximized if it
    // was; raise and activate bring it in front.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void HelpViewer::showPage(const QString& local) {
    m_page->setSource(HelpBrowser::urlOf(local), QTextDocument::HtmlResource);
}

QString HelpViewer::currentPage() const {
    return objectPathOf(m_page->source());
}

void HelpViewer::fillContents(QTreeWidgetItem* parent, const QList<SiteMapEntry>& entries) {
    for (const SiteMapEntry& entry : entries) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_contents);
        item->setText(0, entry.name);
        item->setData(0, LocalRole, entry.local);
        fillContents(item, entry.children);
        item->setExpanded(true);
    }
}

// An empty path or an object missing from the file gives an empty list, so a help without an index
// has an empty Index tab.
QList<SiteMapEntry> HelpViewer::readSiteMap(const QString& objectPath) const {
    if (objectPath.isEmpty())
        return {};
    const auto data = m_file.read(objectPath);
    if (!data)
        return {};
    auto decoder = QStringDecoder::decoderForHtml(*data);
    return parseSiteMap(decoder.decode(*data));
}

void HelpViewer::fillIndex(const QList<SiteMapEntry>& entries, const QString& prefix) {
    // Sub-keywords are listed under their keyword, indented.
    for (const SiteMapEntry& entry : entries) {
        // Entries without a page are left out, but their children are still listed, one more
        // four-space indent per level, as Keyword followed by an indented Sub.
        if (!entry.local.isEmpty()) {
            auto* item = new QListWidgetItem(prefix + entry.name, m_index);
            item->setData(LocalRole, entry.local);
        }
        fillIndex(entry.children, prefix + QStringLiteral("    "));
    }
}

void HelpViewer::selectContentsEntry(const QUrl& url) {
    const QString path = objectPathOf(url);
    for (QTreeWidgetItemIterator it(m_contents); *it; ++it) {
        const QString local = (*it)->data(0, LocalRole).toString();
        // Matched by object path, ignoring case and fragment, so /Connect.htm#top selects the
        // entry for connect.htm; the first match wins, and no match leaves the selection as it
        // was.
        if (!local.isEmpty() && HelpBrowser::urlOf(local).path().compare(path, Qt::CaseInsensitive) == 0) {
            const QSignalBlocker blocker(m_contents);
            m_contents->setCurrentItem(*it);
            return;
        }
    }
}

HelpViewer* HtmlHelp::displayToc(QWidget* caller, const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (caller) {
        // Only the caller's direct children are searched, and one is reused only while its file
        // still exists on disk.
        for (HelpViewer* viewer : caller->findChildren<HelpViewer*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (viewer->filePath() == absolute && QFileInfo(absolute).isFile()) {
                viewer->displayToc();
                return viewer;
            }
        }
    }
    auto* viewer = new HelpViewer(caller);
    if (!viewer->open(absolute)) {
        delete viewer;
        return nullptr;
    }
    if (caller) {
        // First shown over the middle of the calling window, kept on its screen.
        QRect frame = viewer->frameGeometry();
        frame.moveCenter(caller->window()->frameGeometry().center());
        if (const QScreen* screen = caller->screen()) {
            const QRect room = screen->availableGeometry();
            // std::max keeps the upper bound of the clamp from falling below the lower one when
            // the window is larger than the screen, pinning it to the left or top edge; with an
            // available area from 0 to 1919 and an 800-wide frame, left stays between 0 and 1119.
            frame.moveLeft(
                std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() - frame.width())));
            frame.moveTop(
                std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() - frame.height())));
        }
        viewer->move(frame.topLeft());
    }
    viewer->displayToc();
    return viewer;
}
