// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBox.h"

#include <QMessageBox>

namespace {
// Sends each message to the installed handler or, without one, to a real box; the handler is a
// function-local static, so it exists whenever setHandler is first called.
MessageBox::Handler &handler()
{
    static MessageBox::Handler h;
    return h;
}
} // namespace

void MessageBox::ok(QWidget *parent, const QString &text)
{
    if (handler()) {
        handler()(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tarn-Relays"), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBox::setHandler(Handler h)
{
    handler() = std::move(h);
}
