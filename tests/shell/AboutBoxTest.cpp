/*
 * Qt Test checks of the about box TfrmAbout: its fixed window, the place, size and font of each
 * label, the look of the link label, and what a left click on the link does when a URL can or
 * cannot be opened. Before each test, init installs a message handler that appends error texts to
 * m_messages and fails the test on any other kind. Each link test swaps in its own URL opener, so
 * no browser starts. cleanup clears both hooks after every test, and initTestCase first points the
 * user folders at a private temporary folder.
 */
#include "Aboutfrm.h"
#include "Messages.h"
#include "TestFiles.h"
#include "ui_Aboutfrm.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>

class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TestFiles::usePrivateUserFolders(m_home);
    }

    void init() {
        m_messages.clear();
        // The lambda captures this, so it must not outlive the test object; any message kind but
        // Error fails the running test.
        Messages::setHandler([this](Messages::Kind kind, const QString& text) {
            QCOMPARE(kind, Messages::Kind::Error);
            m_messages << text;
        });
    }

    void cleanup() {
        // Emptying both hooks here keeps the next test from calling lambdas that captured locals
        // of a finished test, such as the opened list or the attempts counter, by reference.
        Messages::setHandler({});
        TfrmAbout::setUrlOpener({});
    }

    void layoutAndTexts() {
        TfrmAbout about;
        const Ui::TfrmAbout* ui = about.ui();
        QCOMPARE(about.windowTitle(), QString("About"));
        QCOMPARE(about.size(), QSize(375, 145));
        // Equal minimum and maximum sizes pin the box at 375 by 145, so it cannot be resized.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(about.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(about.windowFlags() & Qt::WindowCloseButtonHint);
        // No buttons: the box is closed with the window's close button.
        QVERIFY(about.findChildren<QAbstractButton*>().isEmpty());

        // The expected layout: each label's top-left corner, its height, its least width and its
        // font's pixel size.
        const struct {
            QLabel* label;
            QRect geometry;
            int pixelSize;
        } labels[] = {
            {ui->Image1, {40, 34, 32, 32}, 12},   {ui->Label2, {152, 16, 77, 14}, 12},
            {ui->Label3, {152, 40, 135, 16}, 13}, {ui->Label1, {152, 64, 152, 14}, 12},
            {ui->Label4, {20, 72, 80, 14}, 12},   {ui->m_lblURL, {152, 88, 173, 16}, 13},
        };
        for (const auto& l : labels) {
            // Text labels size themselves to their text: they never cut it, and a font narrower
            // than the one substituted here keeps the layout's width.
            QCOMPARE(l.label->pos(), l.geometry.topLeft());
            QCOMPARE(l.label->height(), l.geometry.height());
            // Width is only a lower bound, since a text label may grow to fit its text in the font
            // used here.
            QVERIFY(l.label->width() >= l.geometry.width());
            if (l.label != ui->Image1) {
                QVERIFY2(l.label->width() >= l.label->sizeHint().width(), qPrintable(l.label->text()));
                // Keeps each text label inside the fixed width; for m_lblURL at x 152 and width
                // 173, right() is 152 + 173 - 1 = 324.
                QVERIFY(l.label->geometry().right() < 375);
            } else {
                // The picture is held to its exact 32 by 32 size, because it does not size itself
                // to any text.
                QCOMPARE(l.label->size(), l.geometry.size());
            }
            QCOMPARE(l.label->font().pixelSize(), l.pixelSize);
            QCOMPARE(l.label->font().family(), QString("Tahoma"));
        }
        QCOMPARE(ui->Label2->text(), QString("Version: 1.6.1"));
        QCOMPARE(ui->Label4->text(), QString("Brackenfold"));
        QVERIFY(ui->Label3->text().contains("2019"));
        QVERIFY(!ui->Label1->text().isEmpty());
        QVERIFY(!ui->Image1->pixmap().isNull());

        // The link shows the address its click opens.
        QCOMPARE(ui->m_lblURL->text(), TfrmAbout::ProductUrl);
        QVERIFY(QUrl(TfrmAbout::ProductUrl).isValid());
        // Pure blue text, an underline and a pointing-hand cursor give the label the look of a
        // link.
        QCOMPARE(ui->m_lblURL->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(ui->m_lblURL->font().underline());
        QCOMPARE(ui->m_lblURL->cursor().shape(), Qt::PointingHandCursor);
    }

    void clickingTheLinkOpensTheProductPage() {
        QList<QUrl> opened;
        TfrmAbout::setUrlOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });
        TfrmAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.ui()->m_lblURL, Qt::LeftButton);
        // One click gives exactly one call to the opener, with the product URL.
        QCOMPARE(opened, QList<QUrl>{QUrl(TfrmAbout::ProductUrl)});
        QVERIFY(m_messages.isEmpty());
        // Opening the link leaves the box open.
        QVERIFY(about.isVisible());
        // Other buttons and other widgets do nothing.
        QTest::mouseClick(about.ui()->m_lblURL, Qt::RightButton);
        QTest::mouseClick(about.ui()->Label4, Qt::LeftButton);
        // The right click and the click on another label added nothing to opened.
        QCOMPARE(opened.size(), 1);
    }

    void noBrowserGivesTheMessageAndTheBoxStays() {
        int attempts = 0;
        TfrmAbout::setUrlOpener([&](const QUrl&) {
            ++attempts;
            // Returning false stands for no browser being found.
            return false;
        });
        TfrmAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.ui()->m_lblURL, Qt::LeftButton);
        // A failed open gives exactly this one error text, through the message handler.
        QCOMPARE(m_messages, QStringList{"No Web browser could be located."});
        QVERIFY(about.isVisible());
        // It can be used again.
        QTest::mouseClick(about.ui()->m_lblURL, Qt::LeftButton);
        // Each click tries to open the link again, and each failure gives its own message.
        QCOMPARE(attempts, 2);
        QCOMPARE(m_messages.size(), 2);
    }

private:
    // Holds the private user folders for every test of this object; it is removed when the object
    // is destroyed.
    QTemporaryDir m_home;
    QStringList m_messages;
};

QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
