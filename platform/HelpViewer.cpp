// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpViewer.h"

#include "MessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

// Where the install puts the help document, seen from the program's folder.
// The install rules pass the real relation when the folders differ from the
// usual bin and share.
#ifndef TARN_HELP_DIR_FROM_BIN
#define TARN_HELP_DIR_FROM_BIN "../share/tarn-relays"
#endif

namespace HelpViewer {

namespace {

// Finds the help document on disk and shows it in one shared window. showContents checks the file
// before it asks helpWindow for the browser, so an unreadable file gives a message and no empty
// window. s_window is the shared state: it turns null once the window is destroyed, and the next
// call then builds a new one.
const QString HelpFileName = QStringLiteral("Tarn_Relays.html");
const QString ContentsTopic = QStringLiteral("contents");

// One help window at a time; it deletes itself when closed.
QPointer<QWidget> s_window;

QTextBrowser *helpWindow(QWidget *parent)
{
    // parent counts only when the window is created; a window that is still open keeps the parent
    // it was given first.
    if (!s_window) {
        s_window = new QWidget(parent, Qt::Window);
        s_window->setObjectName(QStringLiteral("helpViewer"));
        s_window->setAttribute(Qt::WA_DeleteOnClose);
        s_window->setWindowTitle(QStringLiteral("Tarn-Relays Help"));
        auto *browser = new QTextBrowser(s_window);
        browser->setObjectName(QStringLiteral("helpBrowser"));
        browser->setOpenExternalLinks(true);
        auto *layout = new QVBoxLayout(s_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        s_window->resize(640, 560);
    }
    // Looked up by object name, so this text must match the one set on the browser above.
    return s_window->findChild<QTextBrowser *>(QStringLiteral("helpBrowser"));
}

} // namespace

QString panelHelpFile()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.absoluteFilePath(HelpFileName);
    // cleanPath folds the "..": with the default relation, a program in /usr/bin gives
    // /usr/share/tarn-relays/Tarn_Relays.html.
    const QString installed = QDir::cleanPath(
        programDir.absoluteFilePath(QStringLiteral(TARN_HELP_DIR_FROM_BIN "/") + HelpFileName));
    for (const QString &candidate : {beside, installed}) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return installed;
}

void showContents(QWidget *parent, const QString &helpFile)
{
    const QFileInfo info(helpFile);
    if (!info.isFile() || !info.isReadable()) {
        MessageBox::ok(parent, QStringLiteral("The help file %1 could not be found or read.")
                                   .arg(QDir::toNativeSeparators(info.absoluteFilePath())));
        return;
    }

    QTextBrowser *browser = helpWindow(parent);
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    // Set apart from the path, since fromLocalFile takes a # as part of the file name.
    url.setFragment(ContentsTopic);
    browser->setSource(url);
    browser->scrollToAnchor(ContentsTopic);
    s_window->show();
    // show() does nothing for a window already visible, so a reused one has to be brought to the
    // front here.
    s_window->raise();
    s_window->activateWindow();
}

} // namespace HelpViewer
