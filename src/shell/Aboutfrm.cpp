#include "Aboutfrm.h"

#include "Messages.h"
#include "ui_Aboutfrm.h"

#include <QDesktopServices>
#include <QMouseEvent>

#include <algorithm>

const QString TfrmAbout::ProductUrl = QStringLiteral("https://www.orlenmoor.org");

namespace {

TfrmAbout::UrlOpener& urlOpener() {
    static TfrmAbout::UrlOpener opener;
    return opener;
}

QFont tahoma(const QFont& base, int pixels) {
    QFont font = base;
    font.setFamily(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    return font;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner)
    : QDialog(owner)
    , m_ui(std::make_unique<Ui::TfrmAbout>()) {
    Q_INIT_RESOURCE(images);
    m_ui->setupUi(this);
    // A fixed dialog border: no resizing, no minimise or maximise box, no help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(375, 145);

    // Form layouts carry point sizes only; the box is laid out in pixels.
    setFont(tahoma(font(), 12));
    m_ui->Label3->setFont(tahoma(font(), 13));
    QFont link = tahoma(font(), 13);
    link.setUnderline(true);
    m_ui->m_lblURL->setFont(link);
    QPalette palette = m_ui->m_lblURL->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_ui->m_lblURL->setPalette(palette);
    m_ui->m_lblURL->installEventFilter(this);

    // The labels size themselves to their text, as the layout's widths did with Tahoma's metrics;
    // where a wider font stands in for Tahoma they grow rightwards instead of cutting the text.
    for (QLabel* label : {m_ui->Label1, m_ui->Label2, m_ui->Label3, m_ui->Label4, m_ui->m_lblURL})
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::setUrlOpener(UrlOpener opener) {
    urlOpener() = std::move(opener);
}

void TfrmAbout::m_lblURLClick() {
    const QUrl url(ProductUrl);
    const bool opened = urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        Messages::error(QStringLiteral("No Web browser could be located."));
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    // A click is a press and a release of the left button on the label.
    if (watched == m_ui->m_lblURL && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_ui->m_lblURL->rect().contains(mouse->position().toPoint()))
            m_lblURLClick();
    }
    return QDialog::eventFilter(watched, event);
}
