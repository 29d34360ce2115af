/*
 * Tests parseSiteMap on hand-written and damaged contents markup, then the committed help file
 * through ChmFile: its title and default topic, its contents tree, and whether every contents
 * entry, link and picture resolves inside the file, down to the id of a fragment. The rest drives
 * the HelpViewer that HtmlHelp::displayToc opens: following contents entries, in-page links and
 * index keywords, reuse by a second call, resources taken only from the file, and refusal of
 * missing, non-help or cut-short files. names and collectLocals flatten parsed entries so whole
 * trees compare as lists.
 */
#include "HelpViewer.h"
#include "ChmFile.h"
#include "SiteMap.h"
#include "TestFiles.h"

#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>

namespace {

// Built from BRKN_SOURCE_DIR at compile time, so the tests read the help file in the source tree.
const QString CommittedHelp = QStringLiteral(BRKN_SOURCE_DIR "/install/help/Help.chm");

// Takes only the given level; children are compared with separate calls.
QStringList names(const QList<SiteMapEntry>& entries) {
    QStringList out;
    for (const SiteMapEntry& e : entries)
        out << e.name;
    return out;
}

// Depth-first, each entry before its children; the One, One & a half, Deep chain gives one.htm,
// one.htm#half, deep.htm in that order.
void collectLocals(const QList<SiteMapEntry>& entries, QStringList* out) {
    for (const SiteMapEntry& e : entries) {
        *out << e.local;
        collectLocals(e.children, out);
    }
}

} // namespace

class HelpViewerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TestFiles::usePrivateUserFolders(m_home);
    }

    // The markup mixes upper- and lower-case tags, double, single and no quotes, Local before
    // Name, character entities, an entry with no Local, and a site-properties object that must not
    // become an entry.
    void siteMapNestsItemsUnderTheEntryBeforeTheirList() {
        const QString hhc =
            "<HTML><BODY>\n"
            "<OBJECT type=\"text/site properties\"><param name=\"Window Styles\" "
            "value=\"0x800025\"></OBJECT>\n"
            "<UL>\n"
            " <LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"One\"><param name=\"Local\" "
            "value=\"one.htm\"></OBJECT>\n"
            " <UL>\n"
            "  <LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"One &amp; a half\"><param "
            "name=\"Local\" value=\"one.htm#half\"></OBJECT>\n"
            "  <UL><LI><object TYPE=text/sitemap><PARAM NAME=name VALUE=Deep><param name='local' "
            "value='deep.htm'></object></UL>\n"
            " </UL>\n"
            " <LI> <OBJECT type=\"text/sitemap\"><param name=\"Local\" value=\"two.htm\"><param "
            "name=\"Name\" value=\"Two &#233;&#x20AC;\"></OBJECT>\n"
            " <LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Heading only\"></OBJECT>\n"
            " <UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Under heading\"><param "
            "name=\"Local\" value=\"h.htm\"></OBJECT></UL>\n"
            "</UL></BODY></HTML>";
        const QList<SiteMapEntry> toc = parseSiteMap(hhc);
        // The site-properties object yields no entry, and &#233; and &#x20AC; decode to é and €.
        QCOMPARE(names(toc), (QStringList{"One", "Two \u00e9\u20ac", "Heading only"}));
        QCOMPARE(toc[0].local, QString("one.htm"));
        QCOMPARE(names(toc[0].children), QStringList{"One & a half"});
        QCOMPARE(toc[0].children[0].local, QString("one.htm#half"));
        QCOMPARE(names(toc[0].children[0].children), QStringList{"Deep"});
        QCOMPARE(toc[0].children[0].children[0].local, QString("deep.htm"));
        // Parameter order does not matter: Local given before Name still pairs with it.
        QCOMPARE(toc[1].local, QString("two.htm"));
        // A heading with no Local keeps an empty local but still takes the list that follows it as
        // children.
        QVERIFY(toc[2].local.isEmpty());
        QCOMPARE(names(toc[2].children), QStringList{"Under heading"});
    }

    void siteMapSurvivesDamage() {
        // Unbalanced lists and cut-off objects give what can be read, never a crash.
        QCOMPARE(parseSiteMap("").size(), 0);
        // Stray closing lists and an unclosed empty list yield no entries.
        QCOMPARE(parseSiteMap("</UL></UL><UL>").size(), 0);
        const auto toc = parseSiteMap(
            "</UL><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></OBJECT><UL><UL>"
            "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"B\">");
        // B's object is never closed, so nothing is added for it, and A has no children even
        // though two lists open after it.
        QCOMPARE(names(toc), QStringList{"A"});
        QVERIFY(toc[0].children.isEmpty());
    }

    void committedHelpFileHasItsContentsAndPages() {
        ChmFile chm;
        QVERIFY(chm.open(CommittedHelp));
        QCOMPARE(chm.title(), QString("Brackenfold Help"));
        QCOMPARE(chm.contentsPath(), QString("/Contents.hhc"));
        QCOMPARE(chm.defaultTopic(), QString("/index.htm"));
        const auto hhc = chm.read(chm.contentsPath());
        QVERIFY(hhc);
        const auto toc = parseSiteMap(QString::fromUtf8(*hhc));
        QCOMPARE(names(toc), (QStringList{"Welcome to Brackenfold", "Connecting and disconnecting",
                                          "Parent proxy settings", "Exit countries", "Bridges",
                                          "The tray icon", "Troubleshooting", "The settings file"}));
        QStringList locals;
        collectLocals(toc, &locals);
        for (const QString& local : locals) {
            // urlOf turns a contents local into a chm URL; its path names the object, and a
            // fragment such as port9050 must match an id attribute inside that page.
            const QUrl url = HelpBrowser::urlOf(local);
            QVERIFY2(chm.contains(url.path()), qPrintable(local));
            if (url.hasFragment()) {
                // Dereferencing the read is done only after contains has passed for the same path.
                const QString page = QString::fromUtf8(*chm.read(url.path()));
                QVERIFY2(page.contains("id=\"" + url.fragment() + "\""), qPrintable(local));
            }
        }
        // A missing object gives an empty result rather than empty bytes.
        QVERIFY(!chm.read("/no-such-page.htm"));
    }

    void everyLinkAndPictureInTheHelpResolvesInsideTheFile() {
        ChmFile chm;
        QVERIFY(chm.open(CommittedHelp));
        // Only double-quoted href and src values are matched.
        static const QRegularExpression reference("(?:href|src)=\"([^\"]+)\"");
        int checked = 0;
        for (const QString& object : chm.objects()) {
            if (!object.endsWith(".htm"))
                continue;
            const QString page = QString::fromUtf8(*chm.read(object));
            for (auto it = reference.globalMatch(page); it.hasNext();) {
                // Resolving against the page's own chm URL makes relative links land inside the
                // file; an absolute link with another scheme fails the next check.
                const QUrl target = HelpBrowser::urlOf(object).resolved(QUrl(it.next().captured(1)));
                QCOMPARE(target.scheme(), QString("chm"));
                QVERIFY2(chm.contains(target.path()), qPrintable(object + " -> " + target.toString()));
                if (target.hasFragment()) {
                    const QString linked = QString::fromUtf8(*chm.read(target.path()));
                    QVERIFY2(linked.contains("id=\"" + target.fragment() + "\""),
                             qPrintable(object + " -> " + target.toString()));
                }
                ++checked;
            }
        }
        // A floor on the count keeps the test from passing when the pattern matches nothing.
        QVERIFY(checked > 30);
    }

    void viewerOpensAtTheContentsAndFollowsThem() {
        QWidget owner;
        // The viewer is a separate window owned by owner, shown at its contents tab on the default
        // topic.
        HelpViewer* viewer = HtmlHelp::displayToc(&owner, CommittedHelp);
        QVERIFY(viewer);
        QCOMPARE(viewer->parentWidget(), &owner);
        QVERIFY(viewer->isWindow());
        QVERIFY(viewer->isVisible());
        QVERIFY(viewer->contents()->isVisible());
        QCOMPARE(viewer->windowTitle(), QString("Brackenfold Help"));
        QCOMPARE(viewer->contents()->topLevelItemCount(), 8);
        QCOMPARE(viewer->currentPage(), QString("/index.htm"));
        QCOMPARE(viewer->page()->documentTitle(), QString("Welcome to Brackenfold"));
        QCOMPARE(viewer->contents()->currentItem()->text(0), QString("Welcome to Brackenfold"));

        // A contents entry shows its page.
        QTreeWidgetItem* troubleshooting = viewer->contents()->topLevelItem(6);
        QCOMPARE(troubleshooting->text(0), QString("Troubleshooting"));
        // Emitting the signal directly drives the same handler a user's click would, with no mouse
        // or layout needed.
        viewer->contents()->itemClicked(troubleshooting->child(1), 0);
        QCOMPARE(viewer->currentPage(), QString("/troubleshooting.htm"));
        QCOMPARE(viewer->page()->source().fragment(), QString("port9050"));
        QVERIFY(viewer->page()->toPlainText().contains("Port 9050 is in use"));

        // A link inside a page leads to another page of the file.
        viewer->page()->anchorClicked(QUrl("proxy.htm#auth"));
        QCOMPARE(viewer->currentPage(), QString("/proxy.htm"));
        QCOMPARE(viewer->contents()->currentItem()->text(0), QString("Parent proxy settings"));

        // The index lists the keywords and leads to their pages.
        QVERIFY(viewer->index()->count() >= 20);
        const auto port = viewer->index()->findItems("Port 9050", Qt::MatchExactly);
        // Exactly one index item carries this keyword.
        QCOMPARE(port.size(), 1);
        viewer->index()->itemClicked(port.first());
        QCOMPARE(viewer->currentPage(), QString("/troubleshooting.htm"));

        // A second call brings back the same viewer, at the contents and the first page again.
        viewer->navigation()->setCurrentWidget(viewer->index());
        viewer->hide();
        QCOMPARE(HtmlHelp::displayToc(&owner, CommittedHelp), viewer);
        QVERIFY(viewer->isVisible());
        QVERIFY(viewer->contents()->isVisible());
        QCOMPARE(viewer->currentPage(), QString("/index.htm"));
    }

    void picturesAndStyleComeFromTheFile() {
        QWidget owner;
        HelpViewer* viewer = HtmlHelp::displayToc(&owner, CommittedHelp);
        QVERIFY(viewer);
        viewer->showPage("tray.htm");
        const QVariant icon =
            viewer->page()->loadResource(QTextDocument::ImageResource, QUrl("images/tray-standby.png"));
        QImage image;
        QVERIFY(image.loadFromData(icon.toByteArray()));
        QCOMPARE(image.size(), QSize(16, 16));
        // The document laid out the picture from the file, not a broken-image placeholder.
        const QVariant laidOut = viewer->page()->document()->resource(QTextDocument::ImageResource,
                                                                      QUrl("chm:/images/tray-standby.png"));
        QVERIFY(laidOut.isValid());
        const QVariant css =
            viewer->page()->loadResource(QTextDocument::StyleSheetResource, QUrl("style.css"));
        QVERIFY(css.toString().contains("font-family"));
        // A name missing from the file gives an invalid value, as does the file: URL below, so the
        // page gets nothing from outside the help file.
        QVERIFY(
            !viewer->page()->loadResource(QTextDocument::ImageResource, QUrl("images/none.png")).isValid());
        QVERIFY(!viewer->page()
                     ->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname"))
                     .isValid());
    }

    void missingOrDamagedFilesAreRefused() {
        QTemporaryDir dir;
        QWidget owner;
        QVERIFY(!HtmlHelp::displayToc(&owner, dir.filePath("Help.chm")));
        // Both a path that does not exist and a folder are refused with a null viewer.
        QVERIFY(!HtmlHelp::displayToc(&owner, dir.path()));

        QFile garbage(dir.filePath("garbage.chm"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' hold no help-file header.
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        QVERIFY(!HtmlHelp::displayToc(&owner, garbage.fileName()));

        // A real file cut short loses its directory and cannot be read either.
        QFile whole(CommittedHelp);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(dir.filePath("cut.chm"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // The first 200 bytes keep the start of the real file but not its directory.
        cut.write(whole.read(200));
        cut.close();
        QVERIFY(!HtmlHelp::displayToc(&owner, cut.fileName()));

        // No refused call leaves a HelpViewer behind under owner.
        QVERIFY(owner.findChildren<HelpViewer*>().isEmpty());
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(HelpViewerTest)
#include "HelpViewerTest.moc"
