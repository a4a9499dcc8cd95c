// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmAbout.h"

#include "../Fonts.h"
#include "../Twips.h"
#include "MessageBox.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <array>

#ifndef TARN_VERSION_MAJOR
#error "tarn_about needs the version numbers from the build"
#endif

namespace {

const QString AppTitle = QStringLiteral("Tarn-Relays");

// A plain coloured strip; two of them make the etched separator.
QWidget *makeLine(QWidget *parent, const QString &name, const QColor &colour)
{
    auto *line = new QWidget(parent);
    line->setObjectName(name);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, colour);
    line->setPalette(pal);
    return line;
}

} // namespace

frmAbout::frmAbout(QWidget *mainWindow)
    : QDialog(mainWindow), m_mainWindow(mainWindow),
      m_launcher([](const QString &program) { return QProcess::startDetached(program, {}); }),
      m_fileExists([](const QString &path) { return QFileInfo(path).isFile(); })
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // The same face as the panel's other windows, whatever the desktop's is.
    const QFont dialogFont = Fonts::plain();
    setFont(dialogFont);

    auto *picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setPixmap(QPixmap(QStringLiteral(":/tarn-relays/tarn-relays-32.png")));
    picIcon->setAlignment(Qt::AlignCenter);
    place(picIcon, 240, 240, 540, 540);

    auto *lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = dialogFont;
    titleFont.setPointSizeF(16);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    place(lblTitle, 1050, 240, 3885, 480);

    auto *lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    place(lblVersion, 1050, 780, 3885, 225);

    auto *lblDescription = new QLabel(this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setWordWrap(true);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setText(
        QStringLiteral("A custom control program for use with the 16-relay modules from Ruvex. Written by "
                       "the Tarn Station Works radio group: tarn@example.org, https://tarn.example.org"));
    place(lblDescription, 1050, 1125, 3885, 1170);

    // Grey line above, wider white line below: the etched look.
    QWidget *grey = makeLine(this, QStringLiteral("Line1(1)"), QColor(128, 128, 128));
    QWidget *white = makeLine(this, QStringLiteral("Line1(0)"), Qt::white);
    grey->setGeometry(twipsX(90), twipsY(2445), twipsX(5654) - twipsX(90) + 1, 1);
    white->setGeometry(twipsX(105), twipsY(2460), twipsX(5654) - twipsX(105) + 1, 2);

    auto *lblDisclaimer = new QLabel(this);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setWordWrap(true);
    lblDisclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDisclaimer->setText(
        QStringLiteral("Warning: ...Use only with Ruvex Modules.  Ask Tarn Station Works about a "
                       "version made to measure for other relay hardware."));
    place(lblDisclaimer, 255, 2625, 3870, 825);

    auto *cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    place(cmdOK, 4245, 2625, 1260, 345);
    // Esc is QDialog's own reject(), Enter presses the default button, and the
    // close box rejects too: every way out ends in finished().
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

    auto *cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    place(cmdSysInfo, 4260, 3075, 1245, 345);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::StartSysInfo);

    setFixedSize(twipsX(5730), twipsY(3555));
    cmdOK->setFocus();

    setWindowTitle(QStringLiteral("About ") + AppTitle);
    lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                            .arg(TARN_VERSION_MAJOR)
                            .arg(TARN_VERSION_MINOR)
                            .arg(TARN_VERSION_PATCH));
    lblTitle->setText(AppTitle);

    connect(this, &QDialog::finished, this, [this] {
        if (m_mainWindow)
            m_mainWindow->show();
        deleteLater();
    });
}

int frmAbout::twipsX(int twips) const
{
    return Twips::toPx(twips, logicalDpiX());
}

int frmAbout::twipsY(int twips) const
{
    return Twips::toPx(twips, logicalDpiY());
}

void frmAbout::place(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(Twips::rect(*this, left, top, width, height));
}

void frmAbout::StartSysInfo()
{
    const QString unavailable = QStringLiteral("System Information Is Unavailable At This Time");
    try {
        QString path;
        if (GetKeyValue(Registry::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                        QStringLiteral("PATH"), path)) {
            // The path is started as found, untested: a failed start is the
            // only way to learn that it is wrong.
            if (m_launcher(path))
                return;
        } else if (GetKeyValue(Registry::LocalMachine,
                               QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                               QStringLiteral("MSINFO"), path)) {
            path += QStringLiteral("/MSINFO32.EXE");
            if (m_fileExists(path) && m_launcher(path))
                return;
        }
    } catch (const std::exception &) {
        // Any failure on the way ends in the one message below.
    }
    MessageBox::ok(this, unavailable);
}

bool frmAbout::GetKeyValue(Registry::Key KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                           QString &KeyVal)
{
    Registry &registry = Registry::current();

    // A key we may not open with this access counts as missing.
    Registry::Key key = 0;
    if (registry.openKey(KeyRoot, KeyName, KeyAccess, &key) != Registry::Success) {
        KeyVal.clear();
        return false;
    }

    std::array<unsigned char, ValueBufferSize> buffer{};
    quint32 type = 0;
    quint32 count = ValueBufferSize;
    if (registry.queryValue(key, SubKeyRef, &type, buffer.data(), &count) != Registry::Success) {
        KeyVal.clear();
        registry.closeKey(key);
        return false;
    }
    count = qMin<quint32>(count, ValueBufferSize);
    if (count == 0) {
        registry.closeKey(key);
        throw EmptyValueError();
    }

    // One character per byte; a trailing zero byte is a stored terminator.
    int kept = int(count);
    if (buffer[kept - 1] == 0)
        --kept;
    const auto *bytes = reinterpret_cast<const char *>(buffer.data());

    if (type == Registry::TypeString) {
        KeyVal = QString::fromLatin1(bytes, kept);
    } else if (type == Registry::TypeDword) {
        // Stored least significant byte first; written most significant first.
        // The text is kept as it is: callers use it only as text.
        QString hex = QStringLiteral("&h");
        for (int i = kept - 1; i >= 0; --i)
            hex += QStringLiteral("%1").arg(buffer[i], 2, 16, QLatin1Char('0')).toUpper();
        KeyVal = hex;
    }
    // Any other type leaves KeyVal as the caller gave it.

    registry.closeKey(key);
    return true;
}

void frmAbout::setLauncher(Launcher launcher)
{
    m_launcher = std::move(launcher);
}

void frmAbout::setFileExists(FileExists fileExists)
{
    m_fileExists = std::move(fileExists);
}
