#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class TfrmAbout;
}

// The About box: the icon, the product name, the version, the notices and a link to the product's
// web page. Its texts are fixed in its layout; it holds no state of its own.
class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    // The product's web page, the same address the link label shows.
    static const QString ProductUrl;

    explicit TfrmAbout(QWidget* owner = nullptr);
    ~TfrmAbout() override;

    Ui::TfrmAbout* ui() const { return m_ui.get(); }

    // How a web address is handed to the desktop; true when a handler took it. Replaceable so
    // tests can play a desktop without a web browser. An empty opener brings back the desktop's.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void setUrlOpener(UrlOpener opener);

public slots:
    void m_lblURLClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmAbout> m_ui;
};
