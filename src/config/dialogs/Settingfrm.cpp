#include "Settingfrm.h"

#include "Messages.h"
#include "Password.h"
#include "Settings.h"
#include "ui_Settingfrm.h"

#include <QRegularExpressionValidator>

TfrmSetting::TfrmSetting(QString iniFile, QWidget* owner)
    : SettingsDialog(std::move(iniFile), owner)
    , m_ui(std::make_unique<Ui::TfrmSetting>()) {
    m_ui->setupUi(this);
    finishLayout();

    // Typed and pasted text alike: digits only, at most five. A number above the largest port is
    // refused by OK, where the user can still see and mend it.
    m_ui->m_edtPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_ui->m_edtPort));

    // Selecting a radio button or changing the tick, by the user or by the program, runs the rule.
    connect(m_ui->m_rbNoProxy, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_rbNoProxyClick();
    });
    connect(m_ui->m_rbManualProxy, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_rbManualProxyClick();
    });
    connect(m_ui->m_rbAutoScript, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_rbAutoScriptClick();
    });
    // The three modes are one tab stop, the selected one, as a radio group is in every toolkit; the
    // arrow keys move within the group. Qt itself would narrow the group's stops only once one of
    // them had focus, so until then Tab would stop at an unselected mode, which Space then selects.
    for (QRadioButton* mode : {m_ui->m_rbNoProxy, m_ui->m_rbManualProxy, m_ui->m_rbAutoScript})
        connect(mode, &QRadioButton::toggled, this, &TfrmSetting::keepTabStopAtSelectedMode);
    keepTabStopAtSelectedMode();
    connect(m_ui->m_cbAuth, &QCheckBox::toggled, this, &TfrmSetting::m_cbAuthClick);
    connect(m_ui->m_btnOK, &QPushButton::clicked, this, &TfrmSetting::m_btnOKClick);
    connect(m_ui->m_btnCancel, &QPushButton::clicked, this, &TfrmSetting::m_btnCancelClick);
}

TfrmSetting::~TfrmSetting() = default;

void TfrmSetting::FormShow() {
    const Settings settings(m_iniFile);
    m_ui->m_edtAddress->setText(settings.readText(Key::Address));
    m_ui->m_edtPort->setText(PortToField(settings.readInteger(Key::Port)));
    m_ui->m_edtScriptURL->setText(settings.readText(Key::ScriptURL));
    m_ui->m_edtUser->setText(settings.readText(Key::Username));
    const std::optional<QString> password = DecodePassword(settings.readText(Key::Password));
    m_ui->m_edtPwd->setText(password.value_or(QString()));
    m_ui->m_edtDomain->setText(settings.readText(Key::Domain));

    const bool noProxy = settings.readBoolean(Key::NoProxy);
    const bool manualProxy = settings.readBoolean(Key::ManualProxy);
    const bool scriptUrl = settings.readBoolean(Key::ScriptMode);
    const bool auth = settings.readBoolean(Key::Auth);

    m_ui->m_cbAuth->setChecked(auth);
    m_cbAuthClick();
    if (manualProxy) {
        m_ui->m_rbManualProxy->setChecked(true);
        m_rbManualProxyClick();
    } else if (scriptUrl) {
        m_ui->m_rbAutoScript->setChecked(true);
        m_rbAutoScriptClick();
    } else if (noProxy) {
        m_ui->m_rbNoProxy->setChecked(true);
        m_rbNoProxyClick();
    }

    // Told once the dialog is up, so the box stands over it rather than over the main window.
    if (!password)
        QMetaObject::invokeMethod(
            this, [] { Messages::error(PasswordUnreadable); }, Qt::QueuedConnection);
}

void TfrmSetting::m_rbNoProxyClick() {
    apply(ProxyRule::NoProxy);
}

void TfrmSetting::m_rbManualProxyClick() {
    apply(ProxyRule::ManualProxy);
}

void TfrmSetting::m_rbAutoScriptClick() {
    apply(ProxyRule::AutoScript);
}

void TfrmSetting::m_cbAuthClick() {
    apply(ProxyRule::Auth);
}

void TfrmSetting::apply(ProxyRule rule) {
    const ProxyEnabling e = EnablingFor(rule, m_ui->m_cbAuth->isChecked());
    if (e.address) {
        m_ui->m_lblAddress->setEnabled(*e.address);
        setEditOn(m_ui->m_edtAddress, *e.address);
        m_ui->m_lblPort->setEnabled(*e.address);
        setEditOn(m_ui->m_edtPort, *e.address);
    }
    if (e.scriptUrl) {
        m_ui->m_lblScriptURL->setEnabled(*e.scriptUrl);
        setEditOn(m_ui->m_edtScriptURL, *e.scriptUrl);
    }
    if (e.auth)
        m_ui->m_cbAuth->setEnabled(*e.auth);
    m_ui->m_lblUser->setEnabled(e.credentials);
    setEditOn(m_ui->m_edtUser, e.credentials);
    m_ui->m_lblPwd->setEnabled(e.credentials);
    setEditOn(m_ui->m_edtPwd, e.credentials);
    m_ui->m_lblDomain->setEnabled(e.credentials);
    setEditOn(m_ui->m_edtDomain, e.credentials);
    m_ui->m_lblDomainNote->setEnabled(e.credentials);
}

void TfrmSetting::keepTabStopAtSelectedMode() {
    for (QRadioButton* mode : {m_ui->m_rbNoProxy, m_ui->m_rbManualProxy, m_ui->m_rbAutoScript})
        mode->setFocusPolicy(mode->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TfrmSetting::setEditOn(QLineEdit* edit, bool on) {
    // An edit that is off takes the dialog's own colour, so it reads as part of the background.
    edit->setEnabled(on);
    QPalette palette = edit->palette();
    const QColor background = on ? this->palette().color(QPalette::Active, QPalette::Base)
                                 : this->palette().color(QPalette::Active, QPalette::Window);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, background);
    edit->setPalette(palette);
}

bool TfrmSetting::fieldsCanBeStored() {
    // Refused input keeps the dialog open with everything as typed, the offending field focused.
    const std::pair<QLineEdit*, const char*> texts[] = {{m_ui->m_edtAddress, "Address"},
                                                        {m_ui->m_edtScriptURL, "Script URL"},
                                                        {m_ui->m_edtUser, "Username"},
                                                        {m_ui->m_edtDomain, "Domain"}};
    for (const auto& [edit, name] : texts) {
        if (!FitsOneLine(TrimField(edit->text()))) {
            Messages::information(NotOneLine.arg(QLatin1String(name)));
            edit->setFocus();
            return false;
        }
    }
    if (!PortFromField(m_ui->m_edtPort->text())) {
        Messages::information(PortRefused);
        m_ui->m_edtPort->setFocus();
        return false;
    }
    return true;
}

void TfrmSetting::m_btnOKClick() {
    if (!fieldsCanBeStored())
        return;
    const std::optional<int> port = PortFromField(m_ui->m_edtPort->text());

    Settings settings(m_iniFile);
    settings.beginBatch();
    settings.writeText(Key::Address, TrimField(m_ui->m_edtAddress->text()));
    settings.writeInteger(Key::Port, *port);
    settings.writeText(Key::ScriptURL, TrimField(m_ui->m_edtScriptURL->text()));
    settings.writeText(Key::Username, TrimField(m_ui->m_edtUser->text()));
    settings.writeText(Key::Password, EncodePassword(TrimField(m_ui->m_edtPwd->text())));
    settings.writeText(Key::Domain, TrimField(m_ui->m_edtDomain->text()));
    settings.writeBoolean(Key::NoProxy, m_ui->m_rbNoProxy->isChecked());
    settings.writeBoolean(Key::ManualProxy, m_ui->m_rbManualProxy->isChecked());
    settings.writeBoolean(Key::ScriptMode, m_ui->m_rbAutoScript->isChecked());
    settings.writeBoolean(Key::Auth, m_ui->m_cbAuth->isChecked());
    if (!settings.commitBatch())
        Messages::report(settings.errorText());
    accept();
}

void TfrmSetting::m_btnCancelClick() {
    reject();
}
