/*
 * Drives the country chooser through its widgets: its layout, loading the Random and Country keys
 * from the ini file, moving names between the candidate and selection lists, and writing only on
 * OK. The anonymous-namespace helpers read list rows and build expected name lists from
 * CountryTable, so every expectation follows the table's order. Each test opens the dialog through
 * the DialogFixture, acts by simulated mouse clicks, key presses or direct slot calls, then checks
 * list texts, enabled states, the messages gathered in m_messages and the bytes in m_ini. The
 * private helpers find rows by their exact text and click at each row's centre after scrolling it
 * into view.
 */
#include "CountryTable.h"
#include "Countryfrm.h"
#include "DialogFixture.h"
#include "Messages.h"
#include "TestFiles.h"
#include "ui_Countryfrm.h"

#include <QRadioButton>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every row's text in display order, selected or not.
QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

// Only selected rows, in row order rather than in the order they were clicked.
QStringList selectedTexts(const QListWidget* list) {
    QStringList out;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            out << list->item(row)->text();
    }
    return out;
}

// Names in CountryTable order, converted from the table's UTF-16 name field.
QStringList allNames() {
    QStringList names;
    for (const Country& row : CountryTable)
        names << QString::fromUtf16(row.name);
    return names;
}

// removeOne drops only the first match, and names not in the table are skipped. The rest keep
// table order, which the tests expect the candidate list to keep.
QStringList allNamesBut(const QStringList& chosen) {
    QStringList names = allNames();
    for (const QString& name : chosen)
        names.removeOne(name);
    return names;
}

} // namespace

class CountryDialogTest : public QObject, private DialogFixture<TfrmCountry> {
    Q_OBJECT

private slots:
    void init() { setUpDialog(); }
    void cleanup() { tearDownDialog(); }

    void layoutCaptionsAndTabOrder() {
        const auto* ui = open();
        QCOMPARE(m_dialog->windowTitle(), QString("Choose Countries for IP Address"));
        QCOMPARE(m_dialog->size(), QSize(363, 410));
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
        QCOMPARE(m_dialog->font().family(), QString("Tahoma"));
        QCOMPARE(m_dialog->font().pointSize(), 9);
        QCOMPARE(ui->Label3->font().family(), QString("Tahoma"));

        struct Expected {
            QWidget* widget;
            QRect geometry;
            QString text;
        };
        // Each control's exact rectangle and caption; the lists have no text property, so they are
        // expected to read as empty strings.
        const Expected controls[] = {
            {ui->Label1,
             {12, 16, 321, 28},
             "This option decides which countries your public ip address \nwill belong to after connected. "
             "(Default is random)"},
            {ui->m_cbRandom, {12, 57, 65, 17}, "Random"},
            {ui->Label4, {12, 89, 112, 14}, "Candidate countries:"},
            {ui->Label3, {223, 89, 82, 14}, "Your selection:"},
            {ui->m_lbAllCountry, {12, 105, 129, 228}, ""},
            {ui->m_btnAdd, {147, 105, 70, 25}, "Add->"},
            {ui->m_btnRemove, {147, 173, 70, 25}, "<-Remove"},
            {ui->m_lbSelection, {223, 105, 129, 228}, ""},
            {ui->Label2, {92, 344, 193, 14}, "(Takes effect after you reconnect)"},
            {ui->m_btnOK, {36, 372, 77, 25}, "OK"},
            {ui->m_btnCancel, {244, 372, 77, 25}, "Cancel"},
        };
        for (const Expected& c : controls) {
            checkGeometry(c.widget, c.geometry);
            QCOMPARE(c.widget->property("text").toString(), c.text);
            QVERIFY(c.widget->isVisible());
        }
        for (const QListWidget* list : {ui->m_lbAllCountry, ui->m_lbSelection}) {
            QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
            // Rows are expected to be 14 pixels high; item(0) needs both lists to hold at least
            // one row, which the default state gives them.
            QCOMPARE(list->visualItemRect(list->item(0)).height(), 14);
        }

        // OK and Cancel follow the checkbox before the lists in tab order.
        const QList<QWidget*> expected = {ui->m_cbRandom,     ui->m_btnOK,       ui->m_btnCancel,
                                          ui->m_lbAllCountry, ui->m_lbSelection, ui->m_btnAdd,
                                          ui->m_btnRemove};
        QList<QWidget*> order;
        QWidget* at = ui->m_cbRandom;
        // Walks the focus chain from the checkbox and records the first visit to each expected
        // widget. The 100-step cap ends the loop if the chain cycles without reaching all seven,
        // and the comparison then fails.
        for (int step = 0; step < 100 && order.size() < expected.size();
             ++step, at = at->nextInFocusChain()) {
            if (!order.contains(at) && expected.contains(at))
                order << at;
        }
        QCOMPARE(order, expected);
        // No button is default or autoDefault, so Return has no button to trigger.
        for (const QPushButton* b : {ui->m_btnOK, ui->m_btnCancel, ui->m_btnAdd, ui->m_btnRemove})
            QVERIFY(!b->autoDefault() && !b->isDefault());
    }

    void tableColumnsAndCandidatesFollowTheTable() {
        const auto* ui = open();
        // m_slCountry[0] holds codes and [1] holds names, matched by index: GB and United Kingdom
        // sit at the same position. There are 31 rows, starting with AU.
        QCOMPARE(m_dialog->m_slCountry[0].size(), 31);
        QCOMPARE(m_dialog->m_slCountry[1], allNames());
        QCOMPARE(m_dialog->m_slCountry[0].first(), QString("AU"));
        QCOMPARE(m_dialog->m_slCountry[0].indexOf("GB"), m_dialog->m_slCountry[1].indexOf("United Kingdom"));
        // Joining the two lists gives the table order with United States moved to the end, so each
        // name is in exactly one list.
        QCOMPARE(texts(ui->m_lbAllCountry) + texts(ui->m_lbSelection), allNamesBut({"United States"})
                                                                           << "United States");
    }

    void firstOpeningWithoutFile() {
        const auto* ui = open();
        // With no file, Random is ticked, the lists and buttons are disabled and both captions are
        // grey (128, 128, 128). United States is the default selection.
        QVERIFY(ui->m_cbRandom->isChecked());
        for (const QWidget* w : listsAndButtons(ui))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(textColour(ui->Label3), QColor(128, 128, 128));
        QCOMPARE(textColour(ui->Label4), QColor(128, 128, 128));
        QCOMPARE(texts(ui->m_lbSelection), QStringList{"United States"});
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut({"United States"}));

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(!m_dialog->isVisible());
        // OK writes both keys even with Random ticked, so the default selection US is stored too.
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=1\nCountry=US\n"));
        QVERIFY(m_messages.isEmpty());
    }

    void storedLowerCaseCodesWithBlank() {
        // Lower-case codes with a blank after the comma are matched, and OK writes them back in
        // upper case with no spaces.
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=de, us\n"));
        const auto* ui = open();
        QVERIFY(!ui->m_cbRandom->isChecked());
        for (const QWidget* w : listsAndButtons(ui))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(textColour(ui->Label3), QColor(0, 0, 0));
        QCOMPARE(textColour(ui->Label4), QColor(0, 0, 0));
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Germany", "United States"}));
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut({"Germany", "United States"}));

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=0\nCountry=DE,US\n"));
    }

    // Each row gives the stored Country value and the names expected in the selection. An unknown
    // code is dropped and a repeated one is shown once. Stored order is ignored in favour of table
    // order and empty items are skipped. Both quoted codes match, while the lone X and the
    // two-letter unknowns match nothing.
    void storedItemsThatMatchNothingAreIgnored_data() {
        QTest::addColumn<QByteArray>("country");
        QTest::addColumn<QStringList>("chosen");
        QTest::newRow("unknown and repeated") << QByteArray("US,XX,US") << QStringList{"United States"};
        QTest::newRow("stored order does not matter")
            << QByteArray("GB,ch") << QStringList{"Switzerland", "United Kingdom"};
        QTest::newRow("empty items") << QByteArray(",,SE,") << QStringList{"Sweden"};
        QTest::newRow("quoted code") << QByteArray("\"nl\" \"no\",X") << QStringList{"Netherlands", "Norway"};
        QTest::newRow("nothing matches") << QByteArray("XX, YY") << QStringList{};
    }

    void storedItemsThatMatchNothingAreIgnored() {
        QFETCH(QByteArray, country);
        QFETCH(QStringList, chosen);
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=" + country + "\n"));
        const auto* ui = open();
        QCOMPARE(texts(ui->m_lbSelection), chosen);
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut(chosen));
    }

    // Hiding and showing again re-reads the file. The lists are replaced, not merged: Austria and
    // South Africa go back among the candidates.
    void showingAgainReadsTheFileAfresh() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=AT,ZA\n"));
        auto* ui = open();
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Austria", "South Africa"}));
        m_dialog->hide();
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=BE,US\n"));
        m_dialog->show();
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Belgium", "United States"}));
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut({"Belgium", "United States"}));
    }

    void emptySelectionIsRefusedUntilMended() {
        const QByteArray before = "[Configuration]\nRandom=0\nCountry=\n";
        QVERIFY(TestFiles::write(m_ini, before));
        auto* ui = open();
        QCOMPARE(ui->m_lbSelection->count(), 0);
        // All 31 names are candidates because nothing is selected.
        QCOMPARE(ui->m_lbAllCountry->count(), 31);

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // One Information message and no write: the dialog stays open and the file keeps its
        // bytes.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].first, Messages::Kind::Information);
        QCOMPARE(m_messages[0].second, QString("Your selection must include one country."));
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), before);

        select(ui->m_lbAllCountry, {"Japan"});
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // m_messages gathers messages across the whole test, so the count stays 1 when the second
        // OK passes.
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=0\nCountry=JP\n"));

        // Ticking Random is the other way out.
        QVERIFY(TestFiles::write(m_ini, before));
        // Reopened on the same empty selection, the refusal brings the count to 2. Ticking Random
        // then lets OK through with an empty Country.
        ui = open();
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(m_messages.size(), 2);
        QTest::mouseClick(ui->m_cbRandom, Qt::LeftButton);
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=1\nCountry=\n"));
    }

    void randomWithEmptySelectionIsAccepted() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=1\nCountry=\n"));
        const auto* ui = open();
        QCOMPARE(ui->m_lbSelection->count(), 0);
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=1\nCountry=\n"));
    }

    // Adding United Kingdom before Switzerland still lists Switzerland first. The selection keeps
    // table order, and the codes are written in that order as CH,GB.
    void codesFollowTheOrderOfTheNames() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=\n"));
        auto* ui = open();
        select(ui->m_lbAllCountry, {"United Kingdom"});
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        select(ui->m_lbAllCountry, {"Switzerland"});
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Switzerland", "United Kingdom"}));
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=0\nCountry=CH,GB\n"));
    }

    void addMovesEverySelectedCandidate() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=CA,SE\n"));
        auto* ui = open();
        // A click, a Ctrl+click further down and one further up: three entries selected together.
        clickRow(ui->m_lbAllCountry, "Norway", Qt::NoModifier);
        clickRow(ui->m_lbAllCountry, "Spain", Qt::ControlModifier);
        clickRow(ui->m_lbAllCountry, "Austria", Qt::ControlModifier);
        QCOMPARE(selectedTexts(ui->m_lbAllCountry), (QStringList{"Austria", "Norway", "Spain"}));
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        const QStringList chosen = {"Austria", "Canada", "Norway", "Spain", "Sweden"};
        QCOMPARE(texts(ui->m_lbSelection), chosen);
        QVERIFY(selectedTexts(ui->m_lbSelection).isEmpty());
        // Add moves all three selected names. The five in the selection keep table order, and none
        // stays selected there.
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut(chosen));

        // Shift+click selects a range; Remove sends it back, each to its place among the candidates.
        clickRow(ui->m_lbSelection, "Canada", Qt::NoModifier);
        // The range runs from Canada to Spain in the selection list (Austria, Canada, Norway,
        // Spain, Sweden), covering Canada, Norway and Spain.
        clickRow(ui->m_lbSelection, "Spain", Qt::ShiftModifier);
        QTest::mouseClick(ui->m_btnRemove, Qt::LeftButton);
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Austria", "Sweden"}));
        // Returned names go back to their table positions among the candidates, and none stays
        // selected.
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut({"Austria", "Sweden"}));
        QVERIFY(selectedTexts(ui->m_lbAllCountry).isEmpty());
    }

    void nothingSelectedOrEmptyListMovesNothing() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=FR\n"));
        auto* ui = open();
        ui->m_lbAllCountry->clearSelection();
        ui->m_lbSelection->clearSelection();
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        QTest::mouseClick(ui->m_btnRemove, Qt::LeftButton);
        QCOMPARE(texts(ui->m_lbSelection), QStringList{"France"});
        // 30 candidates are the table's 31 minus France, so neither button moved anything.
        QCOMPARE(ui->m_lbAllCountry->count(), 30);

        ui->m_lbSelection->setCurrentRow(0);
        // Called directly, the slot moves the current row, France, back among the candidates.
        m_dialog->m_lbSelectionDblClick();
        QCOMPARE(ui->m_lbSelection->count(), 0);
        QCOMPARE(ui->m_lbAllCountry->count(), 31);
        // The list is now empty, so a real double-click and a direct slot call both find no row
        // and move nothing.
        doubleClickAt(ui->m_lbSelection, QPoint(20, 7), Qt::NoModifier);
        m_dialog->m_lbSelectionDblClick();
        QCOMPARE(ui->m_lbSelection->count(), 0);
        QCOMPARE(texts(ui->m_lbAllCountry), allNames());
    }

    void doubleClickMovesTheClickedEntryOnly() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=IT\n"));
        auto* ui = open();
        // Belgium and Brazil stay selected while India is Ctrl+double-clicked. Only the clicked
        // row moves, and the selection shows India before Italy in table order.
        select(ui->m_lbAllCountry, {"Belgium", "Brazil"});
        doubleClick(ui->m_lbAllCountry, "India", Qt::ControlModifier);
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"India", "Italy"}));
        QVERIFY(find(ui->m_lbAllCountry, "Belgium") && find(ui->m_lbAllCountry, "Brazil"));

        // Double-clicking in the selection list moves that entry back among the candidates.
        doubleClick(ui->m_lbSelection, "Italy", Qt::NoModifier);
        QCOMPARE(texts(ui->m_lbSelection), QStringList{"India"});
        QCOMPARE(texts(ui->m_lbAllCountry), allNamesBut({"India"}));
    }

    void tickingRandomAfterChangesKeepsThem() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nRandom=0\nCountry=US\n"));
        auto* ui = open();
        select(ui->m_lbAllCountry, {"Finland", "Iceland"});
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        select(ui->m_lbSelection, {"United States"});
        QTest::mouseClick(ui->m_btnRemove, Qt::LeftButton);
        select(ui->m_lbSelection, {"Iceland"});

        // Ticking Random disables the lists and buttons and greys the captions. The changed lists
        // and Iceland's selection stay as they were.
        QTest::mouseClick(ui->m_cbRandom, Qt::LeftButton);
        QVERIFY(ui->m_cbRandom->isChecked());
        for (const QWidget* w : listsAndButtons(ui))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(textColour(ui->Label3), QColor(128, 128, 128));
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Finland", "Iceland"}));
        QCOMPARE(selectedTexts(ui->m_lbSelection), QStringList{"Iceland"});

        // Unticking re-enables the controls and turns the captions black. The third click ticks
        // Random again before OK.
        QTest::mouseClick(ui->m_cbRandom, Qt::LeftButton);
        for (const QWidget* w : listsAndButtons(ui))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(textColour(ui->Label4), QColor(0, 0, 0));
        QTest::mouseClick(ui->m_cbRandom, Qt::LeftButton);

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // Country is written from the edited list even with Random ticked, so Finland and Iceland
        // are kept for later.
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nRandom=1\nCountry=FI,IS\n"));
    }

    void cancelAndCloseBoxWriteNothing() {
        // The Address key lies outside what the dialog edits; an unchanged file shows that keys
        // the dialog does not own are left as they were.
        const QByteArray before = "[Configuration]\nAddress=x\nRandom=0\nCountry=NZ,KR\n";
        QVERIFY(TestFiles::write(m_ini, before));
        auto* ui = open();
        select(ui->m_lbAllCountry, {"Greece"});
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        QTest::mouseClick(ui->m_cbRandom, Qt::LeftButton);
        QTest::mouseClick(ui->m_btnCancel, Qt::LeftButton);
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), before);

        // Reopening reads the file again, so the Cancelled changes to Greece and Random are gone.
        // The stored codes are shown in table order.
        ui = open();
        QVERIFY(!ui->m_cbRandom->isChecked());
        QCOMPARE(texts(ui->m_lbSelection), (QStringList{"Korea", "New Zealand"}));
        ui->m_lbSelection->setCurrentRow(0);
        m_dialog->m_lbSelectionDblClick();
        // close returns true, so the close box is not blocked, and the double-click move is
        // dropped like a Cancel.
        QVERIFY(m_dialog->close());
        QCOMPARE(TestFiles::read(m_ini), before);
    }

    void enterAndEscapeCloseNothing() {
        auto* ui = open();
        // Each of the three widgets gets focus in turn and receives Return, Enter and Escape. None
        // of these keys may close the dialog or create a file.
        for (QWidget* w : {static_cast<QWidget*>(ui->m_cbRandom), static_cast<QWidget*>(ui->m_btnOK),
                           static_cast<QWidget*>(ui->m_btnCancel)}) {
            w->setFocus();
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(w, key);
            QVERIFY2(m_dialog->isVisible(), qPrintable(w->objectName()));
        }
        QVERIFY(!QFile::exists(m_ini));
    }

    void refusedWriteLeavesBothValuesAsTheyWere() {
        const QByteArray before = "[Configuration]\nRandom=1\nCountry=US\n";
        QVERIFY(TestFiles::write(m_ini, before));
        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner));
        auto* ui = open();
        // Both the Random value and the country list are changed before OK.
        QTest::mouseClick(ui->m_cbRandom, Qt::LeftButton);
        select(ui->m_lbAllCountry, {"Portugal"});
        QTest::mouseClick(ui->m_btnAdd, Qt::LeftButton);
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(m_messages.size(), 1);
        // A failed write gives one Report message naming the path and still closes the dialog.
        // Both stored values keep their old bytes.
        QCOMPARE(m_messages[0].first, Messages::Kind::Report);
        QCOMPARE(m_messages[0].second, QString("Unable to write to %1").arg(m_ini));
        QCOMPARE(TestFiles::read(m_ini), before);
        QVERIFY(!m_dialog->isVisible());
    }

private:
    // Captions may grow to the right to fit a stand-in font, within their parent; all else is exact.
    static void checkGeometry(const QWidget* w, const QRect& layout) {
        // Labels, checkboxes and radio buttons may be wider than the layout. Their position and
        // height stay exact.
        const bool caption = qobject_cast<const QLabel*>(w) || qobject_cast<const QCheckBox*>(w) ||
                             qobject_cast<const QRadioButton*>(w);
        if (!caption) {
            QCOMPARE(w->geometry(), layout);
            return;
        }
        QCOMPARE(w->pos(), layout.topLeft());
        QCOMPARE(w->height(), layout.height());
        QVERIFY2(w->width() >= layout.width(), qPrintable(w->objectName()));
        // room is the space to the parent's right edge. With a 363-wide parent and x at 12, room
        // is 351, and a caption whose sizeHint is 130 must be 130 to 351 wide. A failure returns
        // only from this helper, and QtTest still records it.
        const int room = w->parentWidget()->width() - w->x();
        QVERIFY2(w->width() >= qMin(w->sizeHint().width(), room), qPrintable(w->objectName()));
        QVERIFY2(w->width() <= room, qPrintable(w->objectName()));
    }

    static QListWidgetItem* find(const QListWidget* list, const QString& name) {
        // Exact text match; with duplicates the first is taken, and null means no such row.
        const auto found = list->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }

    static void select(QListWidget* list, const QStringList& names) {
        // Clearing first makes the selection exactly the given names. A missing name fails and
        // returns early, so later names stay unselected.
        list->clearSelection();
        for (const QString& name : names) {
            QListWidgetItem* item = find(list, name);
            QVERIFY2(item, qPrintable(name));
            item->setSelected(true);
        }
    }

    static void clickRow(QListWidget* list, const QString& name, Qt::KeyboardModifiers modifiers) {
        QListWidgetItem* item = find(list, name);
        QVERIFY2(item, qPrintable(name));
        // visualItemRect is in viewport coordinates and only hits the row once it is scrolled into
        // view.
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(item).center());
    }

    // Through the window, as the platform delivers it: press, release, press, double-click, release.
    void doubleClickAt(QListWidget* list, QPoint pos, Qt::KeyboardModifiers modifiers) {
        // The point is mapped from the list's viewport into dialog coordinates because the event
        // goes to the dialog's window, not to the list.
        QTest::mouseDClick(m_dialog->windowHandle(), Qt::LeftButton, modifiers,
                           list->viewport()->mapTo(m_dialog.get(), pos));
    }

    void doubleClick(QListWidget* list, const QString& name, Qt::KeyboardModifiers modifiers) {
        QListWidgetItem* item = find(list, name);
        QVERIFY2(item, qPrintable(name));
        // The row is scrolled into view first so that its centre lies inside the viewport when the
        // double-click is sent.
        list->scrollToItem(item);
        doubleClickAt(list, list->visualItemRect(item).center(), modifiers);
    }

    static QList<QWidget*> listsAndButtons(const Ui::TfrmCountry* ui) {
        // The four widgets that Random enables and disables together.
        return {ui->m_lbAllCountry, ui->m_lbSelection, ui->m_btnAdd, ui->m_btnRemove};
    }

    // The captions are greyed or blackened through their WindowText palette colour.
    static QColor textColour(const QWidget* label) { return label->palette().color(QPalette::WindowText); }
};

QTEST_MAIN(CountryDialogTest)
#include "CountryDialogTest.moc"
